#include "send/smtp_secret.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "config/sign_in_limits.h"
#include "mail/smtp_delivery.h"
#include "send/access_token.h"
#include "send/password_command.h"

namespace postwick {
namespace {

bool fromSignIn(const Environment& env, const Config& config) {
  return env.variable("POSTWICK_SMTP_PASSWORD").empty() && config.PasswordCommand.empty() &&
         mechanismForAuthType(config.AuthType) != SaslMechanism::Password;
}

// Whether `error` holds the reply `code` with the enhanced status `status`
// (not merely a longer one that begins with it).
bool hasReply(std::string_view error, std::string_view code, std::string_view status) {
  const std::string reply = std::string(code) + " " + std::string(status);
  for (auto at = error.find(reply); at != std::string_view::npos; at = error.find(reply, at + 1)) {
    const auto end = at + reply.size();
    if (end == error.size() || !isAsciiDigit(error[end])) return true;
  }
  return false;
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
  if (credentials.mechanism == SaslMechanism::Password) return credentials;
  if (!env.variable("POSTWICK_SMTP_PASSWORD").empty()) {
    credentials.refusedHint = "the token came from POSTWICK_SMTP_PASSWORD: set a fresh one";
  } else if (!config.PasswordCommand.empty()) {
    credentials.refusedHint = "the token came from password_command: check what it prints";
  } else {
    credentials.refusedHint = fmt::format("run {} again", loginCommand(config));
  }
  if (fromSignIn(env, config)) {
    credentials.refresh = [&env, config] {
      return replaceAccessToken(env, config, config.Password);
    };
  }
  return credentials;
}

std::string refusalAdvice(std::string_view error) {
  if (hasReply(error, "535", "5.7.139")) {
    return "SMTP AUTH is off for this mailbox or organisation; an administrator can turn it on "
           "per mailbox.";
  }
  if (hasReply(error, "550", "5.7.30")) {
    return "This server takes no passwords: sign in with postwick login microsoft.";
  }
  if (hasReply(error, "534", "5.7.9")) {
    return "Gmail wants an app password here, or a sign-in with postwick login google.";
  }
  return "";
}

}  // namespace postwick
