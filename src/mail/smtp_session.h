// The opening of an SMTP connection: connect, TLS, greeting, STARTTLS, AUTH,
// up to where transactions can begin (which smtp_pipeline.h carries).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "mail/mail_parameters.h"
#include "mail/smtp_client.h"

namespace postwick {

// Whether `error` is a failure to sign in (the "auth" step of
// SmtpSession::open): refused credentials, or credentials that may not go.
bool isSignInFailure(const Error& error);

class SmtpSession {
 public:
  // Connects to config.Host:config.Port (implicit TLS when the port is 465,
  // else STARTTLS when announced) and authenticates with `credentials`,
  // unless their user name and secret are both empty. Errors carry the step's
  // prefix: "TLS connect to %s", "connecting to %s", "SMTP client",
  // "STARTTLS", "auth"; credentials for a server that offers no AUTH fail
  // with Refusal::NoAuth, unprefixed, after QUIT.
  static Result<SmtpSession> open(const Config& config, const PlainCredentials& credentials,
                                  const SmtpLimits& limits = {});
  // The same, giving the client at the point where transactions can begin.
  static Result<smtpClient> openClient(const Config& config, const PlainCredentials& credentials,
                                       const SmtpLimits& limits = {});

  // Ends the dialogue with QUIT and closes the connection.
  Status quit() { return client_.Quit(); }

 private:
  explicit SmtpSession(smtpClient client) : client_(std::move(client)) {}

  smtpClient client_;
};

}  // namespace postwick
