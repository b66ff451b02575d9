// The opening of an SMTP connection: connect, TLS, greeting, STARTTLS, AUTH,
// up to where transactions can begin (which smtp_pipeline.h carries).
#pragma once

#include "base/error.h"
#include "config/config.h"
#include "mail/mail_parameters.h"
#include "mail/smtp_client.h"

namespace postwick {

// Whether `error` is a failure to sign in (the "auth" step of
// openSmtpClient): refused credentials, or credentials that may not go.
bool isSignInFailure(const Error& error);

// Connects to config.Host:config.Port (implicit TLS when the port is 465,
// else STARTTLS when announced) and authenticates with `credentials`, unless
// their user name and secret are both empty; gives the client at the point
// where transactions can begin. Errors carry the step's prefix: "TLS connect
// to %s", "connecting to %s", "SMTP client", "STARTTLS", "auth"; credentials
// for a server that offers no AUTH fail with Refusal::NoAuth, unprefixed,
// after QUIT.
Result<smtpClient> openSmtpClient(const Config& config, const PlainCredentials& credentials,
                                  const SmtpLimits& limits = {});

}  // namespace postwick
