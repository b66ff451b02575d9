#include "batch/session_delivery.h"

#include "mail/composer.h"
#include "mail/smtp_delivery.h"
#include "mail/smtp_session.h"
#include "send/smtp_secret.h"

namespace postwick {

Status SessionDelivery::open(const Config& config) {
  pipeline_.reset();
  count_ = 0;
  auto client = openSmtpClient(config, smtpCredentials(env_, config), limits_);
  if (!client) return fail(client.error());
  pipeline_.emplace(std::move(*client));
  return {};
}

std::vector<MessageVerdict> SessionDelivery::settled(std::vector<MessageVerdict> verdicts) {
  for (const MessageVerdict& verdict : verdicts) messages_.erase(verdict.tag);
  if (pipeline_ && !pipeline_->usable()) pipeline_.reset();
  return verdicts;
}

std::vector<MessageVerdict> SessionDelivery::submit(std::size_t tag, const Config& config,
                                                    const SendRequest& request) {
  auto message = prepareMessage(config, request,
                                ComposeEnv{.now = env_.now(),
                                           .random = env_.random,
                                           .eightBitMime = pipeline_->offer().eightBitMime});
  if (!message) return {MessageVerdict{tag, fail(message.error()), false, false}};
  auto recipients = envelopeRecipients(request);
  if (!recipients) return {MessageVerdict{tag, fail(recipients.error()), false, false}};
  auto from = envelopeSender(config, request);
  if (!from) return {MessageVerdict{tag, fail(from.error()), false, false}};

  ++count_;
  const MessageSource& kept = messages_.insert_or_assign(tag, std::move(*message)).first->second;
  return settled(pipeline_->submit(OutgoingMessage{tag, std::move(*from), std::move(*recipients),
                                                   &kept, envelopeId(config, request)}));
}

std::vector<MessageVerdict> SessionDelivery::flush() {
  if (!pipeline_) return {};
  return settled(pipeline_->flush());
}

std::vector<MessageVerdict> SessionDelivery::quit() {
  std::vector<MessageVerdict> verdicts = flush();
  if (pipeline_) pipeline_->quit();
  pipeline_.reset();
  return verdicts;
}

}  // namespace postwick
