// The delivery of a batch: every message over one SMTP session, opened with
// the first message. After a refusal of one message (the server answered
// MAIL, RCPT or DATA with an error) the next transaction goes on the same
// connection. A dropped connection is reopened and the message that was in
// flight is tried again on the new one. The batch has to stop when connecting
// or authenticating fails, when the server answers 421 (it is closing the
// connection), or when the message tried again is dropped too.
#pragma once

#include <optional>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"
#include "mail/send_request.h"
#include "mail/smtp_client.h"
#include "mail/smtp_session.h"

namespace postwick {

class SessionDelivery {
 public:
  // `env` (time and random source of the composer) must outlive the delivery.
  explicit SessionDelivery(const Environment& env) : SessionDelivery(env, sendLimits(env)) {}
  SessionDelivery(const Environment& env, SmtpLimits limits) : env_(env), limits_(limits) {}

  // Composes `request` and sends it on the session, opening the session with
  // `config` when there is none. The errors are those of sendMail: "auth: ...",
  // "rcpt a@x: 550 ...", a composition failure (nothing is sent then).
  Status deliver(const Config& config, const SendRequest& request);

  // Whether the last failure ends the batch (see above).
  bool mustStop() const { return mustStop_; }
  // Whether a session is open: the next message goes on it, with the secret
  // it was opened with.
  bool connected() const { return session_.has_value(); }

 private:
  const Environment& env_;
  SmtpLimits limits_;
  std::optional<SmtpSession> session_;
  bool mustStop_ = false;
};

}  // namespace postwick
