/*
 * Works out the envelope of one message and carries the message through one SMTP dialogue. doSMTP
 * settles the addresses and composes the message before it connects, so an error there opens no
 * connection. Once the engine owns the client, each path out ends with its quit().
 */
#include "mail/smtp_delivery.h"

#include "mail/address.h"
#include "mail/idna.h"
#include "mail/smtp_pipeline.h"
#include "mail/smtp_session.h"

namespace postwick {

Result<std::vector<std::string>> envelopeRecipients(const SendRequest& request) {
  std::vector<std::string> items = request.To;
  items.insert(items.end(), request.Cc.begin(), request.Cc.end());
  items.insert(items.end(), request.Bcc.begin(), request.Bcc.end());
  auto mailboxes = envelopeMailboxes(items);
  if (!mailboxes) return fail(mailboxes.error());
  for (std::string& mailbox : *mailboxes) {
    // One mailbox that cannot be converted fails the whole list, so the message does not go to
    // just the others.
    auto ascii = asciiMailbox(mailbox);
    if (!ascii) return fail(ascii.error());
    mailbox = std::move(*ascii);
  }
  return mailboxes;
}

Result<std::string> envelopeSender(const Config& config, const SendRequest& request) {
  if (config.BounceAddress.empty() || request.TrackingToken.empty()) {
    return asciiMailbox(senderAddress(config, request));
  }
  const std::string& bounce = config.BounceAddress;
  // The last "@" parts off the domain, since a quoted local part may hold one itself.
  const auto at = bounce.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == bounce.size()) {
    return fail("bounce_address is not an address: " + bounce);
  }
  return asciiMailbox(bounce.substr(0, at) + bounceSeparator(config) + request.TrackingToken +
                      bounce.substr(at));
}

std::string envelopeId(const Config& config, const SendRequest& request) {
  return config.Dsn ? request.TrackingToken : std::string();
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
  auto client = openSmtpClient(config, credentials, limits);
  if (!client) return fail(client.error());
  // A single send is a batch of one, one command at a time.
  SmtpPipeline engine(std::move(*client), Grouping::Lockstep);
  if (message->eightBit && !engine.offer().eightBitMime) {
    message = compose(false);
    if (!message) {
      engine.quit();
      return fail(message.error());
    }
  }
  // The engine keeps a pointer to the message, so `message` must stay unchanged until flush() is
  // done.
  std::vector<MessageVerdict> verdicts =
      engine.submit(OutgoingMessage{0, std::move(*from), std::move(*recipients), &*message,
                                    envelopeId(config, request), progress});
  // submit() returns nothing when DATA got its 354 and the message is still open; flush() then
  // streams it. Either way one verdict results, so front() has an element.
  if (verdicts.empty()) verdicts = engine.flush();
  // The verdict is in: whatever QUIT gets does not change it.
  engine.quit();
  return verdicts.front().verdict;
}

PlainCredentials plainCredentials(const Config& config) {
  PlainCredentials credentials;
  credentials.user = config.User;
  // For a bearer mechanism this is the access token.
  credentials.password = config.Password;
  credentials.host = config.Host;
  credentials.port = config.Port;
  credentials.mechanism = mechanismForAuthType(config.AuthType);
  return credentials;
}

}  // namespace postwick
