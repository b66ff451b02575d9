// The one send road, shared by the send command and the HTTP send endpoint:
// from the input a front end has read to the stored record. In order: the
// address checks, the rate limit (the send is counted from here on, whatever
// becomes of it), the run's overrides, the tracking token and the open pixel,
// the size checks, the attachments, the sender address, then the attempt
// (delivery, webhook, record). Front ends keep only their own input reading
// and their output.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "config/config.h"
#include "mail/send_request.h"
#include "records/sent_log.h"
#include "send/rate_limiter.h"
#include "send/send_attempt.h"
#include "send/send_failure.h"
#include "send/size_checks.h"

namespace postwick {

// One attachment as the front end read it.
struct InputFile {
  std::string path;  // the file to attach; unused when SendInput::storeFiles is set
  std::string name;  // the name the recipient sees and errors show
  std::int64_t size = 0;
};

struct SendInput {
  std::vector<std::string> to;   // header and first envelope recipients
  std::vector<std::string> cc;   // header and envelope, after To
  std::vector<std::string> bcc;  // envelope only
  std::string replyTo;
  std::string subject;
  std::string body;
  std::string html;
  // The attachments, in order; when reading them stopped at a failure, the
  // ones read before it and the failure's whole text in filesError.
  std::vector<InputFile> files;
  std::optional<std::string> filesError;
  // Makes the files to attach once the checks have passed (the endpoint
  // copies its uploads out only then); empty: the paths of files are attached. Its
  // error is the whole text of an Attachments failure: nothing is sent.
  std::function<Result<std::vector<Attachment>>()> storeFiles;
  bool checkSizes = true;  // false: no size check at all
  // The per-file limit asked for: 0 for the configured or default one,
  // negative for none.
  std::int64_t maxSize = 0;
  // Overrides for this send only; empty: none.
  std::string fromName;
  std::string fromDomain;
  std::string relayHost;
  std::string webhookURL;
  std::string batch;  // the id of the batch send this message belongs to
  // Where there is no HTML body, the pixel goes into a plain body holding "<".
  bool pixelInMarkedUpBody = false;
  // What recipients reach (message_tracking.h). The token, when drawn before
  // (a batch renders the unsubscribe address into the texts); empty: drawn
  // here.
  std::string trackingToken;
  bool listUnsubscribe = false;  // List-Unsubscribe headers and the footer
  bool noFooter = false;         // the headers without the footer
  bool trackLinks = false;       // the HTML body's links go through the click route
  bool noTrack = false;          // no pixel and no tracked links for this recipient
  // Everything up to delivery, without counting against the limit: the
  // outcome holds the request, and nothing is delivered or recorded.
  bool dryRun = false;
};

// A send that reached the attempt and was delivered: what was handed to
// delivery and the record as appended, or the failure to append it.
struct SendOutcome {
  SendRequest request;
  SentEntry entry;
  std::optional<Error> recordError;
  Config settings;  // the configuration with this send's overrides
};

// The subject of a message whose sender gave none.
inline constexpr std::string_view kDefaultSubject = "File from postwick";

// What a send with nothing in it is refused with: no subject of the user's
// own, no body, no HTML body and no attachment.
inline constexpr std::string_view kNothingToSend =
    "nothing to send: give --subject, --body, --html-body, --body-file or --file";

// Whether `input` carries no text and no attachment, `subject` being the
// subject the user gave (empty when the default would stand in). Text of
// white space only, such as a template that rendered to nothing, is none.
bool nothingToSend(std::string_view subject, const SendInput& input);

// Whether `input` has no body of either kind and no attachment.
bool hasNoContent(const SendInput& input);

// The line both front ends show for a delivered send whose record could not
// be appended: the send still succeeded, but it is missing from the history.
std::string unrecordedWarning(const Error& recordError);

// runSend up to the attempt: the outcome holds the request, ready to deliver
// with its Settings (no secret in them), and an empty Entry. An empty To ("to
// is required") or an address that is none (checkSendAddresses) fails first,
// before the limiter counts the send; from there on it is counted (but for a
// dry run).
std::expected<SendOutcome, SendFailure> prepareSend(const Environment& env,
                                                    RateLimiterSlot& limiter, Config config,
                                                    const SendInput& input);

// Sends `input` with `config` (as loaded; the overrides apply to a copy, and
// the secret that send/smtp_secret.h finds replaces its password), counting
// the send against the limiter in `limiter`. A delivery failure is
// recorded in the log before it is returned; no other failure writes anything.
std::expected<SendOutcome, SendFailure> runSend(const Environment& env, RateLimiterSlot& limiter,
                                                Config config, const SendInput& input,
                                                const SendEffects& effects);

}  // namespace postwick
