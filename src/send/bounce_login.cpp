#include "send/bounce_login.h"

#include "config/sign_in_limits.h"
#include "mail/smtp_client.h"
#include "send/access_token.h"
#include "send/password_command.h"

namespace postwick {

Result<ImapLogin> bounceMailboxLogin(const Environment& env, const Config& config) {
  if (config.BounceImapURL.empty()) return fail("bounce_imap_url is not set");
  if (config.BounceImapUser.empty()) return fail("bounce_imap_user is not set");
  ImapLogin login;
  login.url = config.BounceImapURL;
  login.user = config.BounceImapUser;
  if (!config.BounceImapPassword.empty()) {
    login.secret = config.BounceImapPassword;
  } else if (!config.BounceImapPasswordCommand.empty()) {
    auto secret = runPasswordCommand(env, config.BounceImapPasswordCommand,
                                     signInLimits(env).passwordCommand);
    if (!secret) return fail(secret.error().wrap("bounce_imap_password_command"));
    login.secret = std::move(*secret);
  } else if (config.BounceImapUser == config.User &&
             mechanismForAuthType(config.AuthType) != SaslMechanism::Password) {
    auto token = accessToken(env, config);
    if (!token) return fail(token.error());
    login.secret = std::move(*token);
    login.bearer = true;
  } else {
    return fail(
        "no secret for the bounce mailbox: set bounce_imap_password or "
        "bounce_imap_password_command");
  }
  return login;
}

}  // namespace postwick
