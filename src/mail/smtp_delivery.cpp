#include "mail/smtp_delivery.h"

#include "mail/address.h"
#include "mail/idna.h"
#include "mail/smtp_session.h"

namespace postwick {

Result<std::vector<std::string>> envelopeRecipients(const SendRequest& request) {
  std::vector<std::string> items = request.To;
  items.insert(items.end(), request.Cc.begin(), request.Cc.end());
  items.insert(items.end(), request.Bcc.begin(), request.Bcc.end());
  auto mailboxes = envelopeMailboxes(items);
  if (!mailboxes) return fail(mailboxes.error());
  for (std::string& mailbox : *mailboxes) {
    auto ascii = asciiMailbox(mailbox);
    if (!ascii) return fail(ascii.error());
    mailbox = std::move(*ascii);
  }
  return mailboxes;
}

Result<std::string> envelopeSender(const Config& config, const SendRequest& request) {
  return asciiMailbox(senderAddress(config, request));
}

Status doSMTP(const Config& config, const SendRequest& request, const ComposeMessage& compose,
              const PlainCredentials& credentials, const SmtpLimits& limits,
              const SendProgress& progress) {
  auto recipients = envelopeRecipients(request);
  if (!recipients) return fail(recipients.error());
  auto from = envelopeSender(config, request);
  if (!from) return fail(from.error());
  auto message = compose(true);
  if (!message) return fail(message.error());
  auto session = SmtpSession::open(config, credentials, limits);
  if (!session) return fail(session.error());
  if (message->eightBit && !session->offer().eightBitMime) {
    message = compose(false);
    if (!message) {
      (void)session->quit();
      return fail(message.error());
    }
  }
  Status verdict = session->sendMessage(*from, *recipients, *message, progress);
  // The verdict is in: whatever QUIT gets does not change it.
  (void)session->quit();
  return verdict;
}

PlainCredentials plainCredentials(const Config& config) {
  PlainCredentials credentials;
  credentials.user = config.User;
  credentials.password = config.Password;
  credentials.host = config.Host;
  credentials.port = config.Port;
  credentials.mechanism = mechanismForAuthType(config.AuthType);
  return credentials;
}

}  // namespace postwick
