#include "send/session_delivery.h"

#include "mail/composer.h"
#include "mail/smtp_delivery.h"
#include "send/smtp_secret.h"

namespace postwick {

Status SessionDelivery::deliver(const Config& config, const SendRequest& request) {
  mustStop_ = false;
  auto message = prepareMessage(config, request, ComposeEnv{env_.now(), env_.random});
  if (!message) return fail(message.error());
  auto recipients = envelopeRecipients(request);
  if (!recipients) return fail(recipients.error());
  const std::string& from = request.From.empty() ? config.From : request.From;

  for (int attempt = 1;; ++attempt) {
    if (!session_) {
      auto opened = SmtpSession::open(config, smtpCredentials(env_, config), limits_);
      if (!opened) {
        mustStop_ = true;
        return fail(opened.error());
      }
      session_.emplace(std::move(*opened));
    }
    Status sent = session_->sendMessage(from, *recipients, *message);
    if (sent) return sent;
    const int code = smtpReplyCode(sent.error());
    if (code != 0 && code != 421) return sent;  // refused: the session goes on
    // The connection is gone, or about to be. The server discards a message
    // it had not taken yet; one dropped after the final dot may have been
    // taken, and then arrives twice.
    session_.reset();
    if (code == 421 || attempt == 2) {
      mustStop_ = true;
      return sent;
    }
  }
}

}  // namespace postwick
