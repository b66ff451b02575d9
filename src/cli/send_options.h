// The options of `postwick send`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "send/send_road.h"

namespace postwick {

// Values collected from the command line. Empty text means "not given" for
// every field but `subject`, which starts as the default subject.
struct SendOptions {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string replyTo;
  std::string subject{kDefaultSubject};
  std::string body;
  std::string htmlBody;
  std::string bodyFile;  // "-": standard input
  std::string htmlFile;  // "-": standard input
  std::vector<std::string> filePatterns;
  std::int64_t maxSize = 0;  // 0: not given; negative: no per-file limit
  std::string templateName;
  std::map<std::string, std::string> vars;
  std::string webhookURL;
  std::string fromName;
  std::string relayHost;
  std::string fromDomain;
  bool subjectGiven = false;  // --subject was given, even as ""
  bool bodyGiven = false;     // --body was given, even as ""
  bool htmlGiven = false;     // --html-body was given, even as ""
  bool dryRun = false;
  bool json = false;
  bool queue = false;      // a failure that passes keeps the message in the outbox
  std::string recipients;  // the recipient list of a batch; "-": standard input
  bool resume = false;
  bool again = false;  // a new generation of a batch sent before
  bool yes = false;    // no question before a long batch
  bool wait = false;   // wait at the hourly limit rather than stop (batches)
  // The batch's flow as given (checked by batchFlowOptions); empty: not given.
  std::string connections;
  std::string perConnection;
  std::string pace;
  std::string retryFor;
  bool listUnsubscribe = false;  // List-Unsubscribe headers and footer on any send
  bool noFooter = false;
  bool trackLinks = false;
  bool noTrack = false;
};

// Reads the arguments left to right into `options`. Every option but the
// flags (--dry-run, --json, --resume, --again, --yes, --wait,
// --list-unsubscribe, --no-footer, --track-links, --no-track, --queue) takes
// the next argument as its value, whatever it looks like, or the value joined
// by "=" (--to=x); an option with no value left ("Error: <option> needs a
// value") and a flag given "=value" are errors. Any argument that is not an
// option word is the error "Unknown flag: <arg>" (cli/unknown_flag.h: with
// "; did you mean …?" when one is close), and `options` then holds what was
// read before it (so a --json already read still applies).
Status parseSendOptions(const std::vector<std::string>& args, SendOptions& options);

}  // namespace postwick
