// Where the SMTP secret of a session comes from, first match wins:
// POSTWICK_SMTP_PASSWORD when set and not empty, then the password_command,
// then the stored OAuth sign-in when auth_type is XOAUTH2 or OAUTHBEARER,
// then the configured password. With those two auth types the secret is a
// bearer token.
#pragma once

#include <string>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"
#include "mail/smtp_client.h"

namespace postwick {

// The secret for a session with `config`: what its Password must be.
Result<std::string> smtpSecret(const Environment& env, const Config& config);

// The credentials for a session with `config`, whose Password holds the
// secret: a token from the stored sign-in is refreshed once when the server
// refuses it. `env` must outlive them.
PlainCredentials smtpCredentials(const Environment& env, const Config& config);

// The second line that known refusals of a sign-in get: what the server's
// reply in `error` means and what to do (empty for any other error).
std::string refusalAdvice(const Error& error);

}  // namespace postwick
