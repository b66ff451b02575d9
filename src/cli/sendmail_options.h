// The command line of `postwick sendmail` (and of the program started as
// `sendmail`), read the way sendmail's callers write it: letters may be run
// together (-ti), a letter's value joined or the next argument (-fme@x.org,
// -f me@x.org), and the options that callers pass for a full mail server are
// taken and ignored.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace postwick {

struct SendmailOptions {
  std::vector<std::string> recipients;  // the address arguments, split at commas
  bool fromHeaders = false;             // -t: recipients from the message's header too
  bool dotEnds = true;                  // a line holding one dot ends the input; -i, -oi: not
  std::string sender;                   // -f: the envelope sender
  std::string fullName;                 // -F: the name of a From the program adds
};

// "Usage: sendmail [-t] [-i] [-f ADDR] [-F NAME] [--] [ADDR...]"
extern const char* const kSendmailUsage;

// The options of `args`; an option it does not take fails with
// "unknown option -x" (or "-o x", "-b x"), one that lacks its value with
// "option -f needs a value".
Result<SendmailOptions> parseSendmailOptions(const std::vector<std::string>& args);

}  // namespace postwick
