/*
 * Picks the secret an SMTP session signs in with and builds the credentials that carry it, with a
 * hint for a refused token and, for a stored sign-in, a way to replace it. The caller first gets
 * the secret, puts it into the configuration's Password, and then asks for the credentials.
 * Separately, refusalAdvice maps a few known server replies to advice.
 */
#include "send/smtp_secret.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "config/sign_in_limits.h"
#include "mail/smtp_delivery.h"
#include "send/access_token.h"
#include "send/password_command.h"

namespace postwick {
namespace {

// Repeats the order of smtpSecret, and the two must agree: otherwise a token from the variable or
// the command would be replaced by the stored sign-in's.
bool fromSignIn(const Environment& env, const Config& config) {
  return env.variable("POSTWICK_SMTP_PASSWORD").empty() && config.PasswordCommand.empty() &&
         mechanismForAuthType(config.AuthType) != SaslMechanism::Password;
}

}  // namespace

Result<std::string> smtpSecret(const Environment& env, const Config& config) {
  if (std::string password = env.variable("POSTWICK_SMTP_PASSWORD"); !password.empty()) {
    return password;
  }
  if (!config.PasswordCommand.empty()) {
    return runPasswordCommand(env, config.PasswordCommand, signInLimits(env).passwordCommand);
  }
  if (fromSignIn(env, config)) return accessToken(env, config);
  return config.Password;
}

PlainCredentials smtpCredentials(const Environment& env, const Config& config) {
  PlainCredentials credentials = plainCredentials(config);
  // A plain password gets neither hint nor refresh.
  if (credentials.mechanism == SaslMechanism::Password) return credentials;
  if (!env.variable("POSTWICK_SMTP_PASSWORD").empty()) {
    credentials.refusedHint = "the token came from POSTWICK_SMTP_PASSWORD: set a fresh one";
  } else if (!config.PasswordCommand.empty()) {
    credentials.refusedHint = "the token came from password_command: check what it prints";
  } else {
    credentials.refusedHint = fmt::format("run {} again", loginCommand(config));
  }
  if (fromSignIn(env, config)) {
    // Holds references to env and config, so both must outlive the credentials. The Password
    // passed on is the one config holds when the refresh runs.
    credentials.refresh = [&env, config] {
      return replaceAccessToken(env, config, config.Password);
    };
  }
  return credentials;
}

std::string refusalAdvice(const Error& error) {
  const ServerReply* reply = error.reply();
  if (reply == nullptr) return "";
  // Code and status must both match in full: 535 with 5.7.8 gets no advice.
  auto is = [&](int code, std::string_view status) {
    return reply->code == code && reply->status == status;
  };
  if (is(535, "5.7.139")) {
    return "SMTP AUTH is off for this mailbox or organisation; an administrator can turn it on "
           "per mailbox.";
  }
  if (is(550, "5.7.30")) {
    return "This server takes no passwords: sign in with postwick login microsoft.";
  }
  if (is(534, "5.7.9")) {
    return "Gmail wants an app password here, or a sign-in with postwick login google.";
  }
  return "";
}

}  // namespace postwick
