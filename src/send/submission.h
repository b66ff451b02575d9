// Submitting a finished message as it is (sendmail, the outbox): the send
// road's checks, hourly limit, secret and record (send_road.h) around a
// delivery that streams the caller's bytes to the caller's envelope, without
// composing. A recipient refused while another is accepted does not stop the
// message.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"
#include "mail/smtp_pipeline.h"
#include "records/sent_log.h"
#include "send/rate_limiter.h"

namespace postwick {

struct Submission {
  std::string from;             // the envelope sender, a mailbox
  std::vector<std::string> to;  // the envelope recipients, address items
  std::string message;          // the bytes to send, CR LF line ends
  std::string subject;          // for the record
  std::string body;             // for the record
  std::string token;            // the record's tracking token
  std::string source;           // the record's "source"
  // The record's "to" and "cc", which name no blind copy; nullopt: `to`.
  std::optional<std::vector<std::string>> recordTo = std::nullopt;
  std::vector<std::string> recordCc = {};
  // With DSN offered, RET=HDRS ENVID= and NOTIFY; "": none.
  std::string envelopeId = {};
};

// Why a submission failed, as the reply code and the error's fields tell it.
enum class FailureKind {
  Temporary,  // no connection, resolution, time-out, TLS broken off, 421, any 4xx, the limit
  Permanent,  // a 5xx, a certificate that fails, a sign-in this client refuses to make
  RecipientsRefused,  // every recipient refused with a 5xx at RCPT
  Unusable,           // the configuration cannot send (its sender, its secret)
};

// Whether the reply in `error` is a 4xx: the server puts it off for now.
bool isTemporaryReply(const Error& error);

// The kind of a delivery error: what kept the message from the server.
FailureKind deliveryFailureKind(const Error& error);

struct SubmitFailure {
  FailureKind kind;
  std::string message;                    // the error's text
  std::vector<RecipientRefusal> refused;  // for RecipientsRefused: each refusal
};

struct Submitted {
  SentEntry entry;
  std::vector<RecipientRefusal> refused;  // refused while others were accepted
  std::optional<Error> recordError;
};

// Delivers `message` from `from` to `recipients` (mailboxes) with `config`
// (its secret in Password), asking for delivery reports under `envelopeId`
// ("": none), adding the recipients refused while others were accepted to
// `refused`. Tests replace it.
using SubmitDelivery =
    std::function<Status(const Config& config, const std::string& from,
                         const std::vector<std::string>& recipients, const std::string& envelopeId,
                         const std::string& message, std::vector<RecipientRefusal>& refused)>;

// One SMTP session with `config` (env's credentials and limits) that sends the
// message and ends with QUIT.
SubmitDelivery smtpSubmitDelivery(const Environment& env);

// The failures whose message the caller keeps to try again later.
enum class Keeping {
  Nothing,
  Temporary,             // sendmail: a configuration that cannot send is the caller's to mend
  TemporaryAndUnusable,  // the outbox: the message waits for the configuration too
};

// Submits `submission` with `config`, counted against `limiter`. The record
// (status, source, and the refusals of a partial delivery as its error) is
// appended for a success, and for a failure unless `keeping` names its kind:
// the caller keeps the message for later.
std::expected<Submitted, SubmitFailure> submitMessage(const Environment& env,
                                                      RateLimiterSlot& limiter,
                                                      const Config& config,
                                                      const Submission& submission, Keeping keeping,
                                                      const SubmitDelivery& deliver);

}  // namespace postwick
