#include "send/queued_send.h"

#include "mail/composer.h"
#include "mail/smtp_delivery.h"
#include "records/sent_log.h"
#include "send/smtp_secret.h"
#include "send/submission.h"

namespace postwick {

SendEffects queueingSendEffects(const Environment& env, KeptForLater& kept, SendProgress progress) {
  auto deliver = [&env, &kept, progress = std::move(progress)](
                     const Config& config, const SendRequest& request) -> Status {
    auto prepared = prepareMessage(config, request, ComposeEnv{env.now(), env.random});
    if (!prepared) return fail(prepared.error());
    std::string bytes;
    if (Status read = streamMessage(*prepared,
                                    [&](std::string_view piece) -> Status {
                                      bytes += piece;
                                      return {};
                                    });
        !read) {
      return read;
    }
    auto recipients = envelopeRecipients(request);
    if (!recipients) return fail(recipients.error());
    MessageSource whole;
    whole.pieces.emplace_back(std::string_view(bytes));
    Status delivered =
        doSMTP(config, request, whole, smtpCredentials(env, config), sendLimits(env), progress);
    if (!delivered && deliveryFailureKind(delivered.error()) == FailureKind::Temporary) {
      kept.error = delivered.error();
      kept.envelope = OutboxEnvelope{senderAddress(config, request),
                                     *recipients,
                                     request.Subject,
                                     request.Body,
                                     request.TrackingToken,
                                     "",
                                     static_cast<std::int64_t>(env.now()),
                                     request.To,
                                     request.Cc};
      kept.message = std::move(bytes);
    }
    return delivered;
  };
  SendEffects effects{deliver, sleepWait};
  effects.record = [&env, &kept](SentEntry entry) -> Status {
    if (entry.Status == "failed" && kept.error) return {};  // the outbox has it
    return appendSentLog(env, entry);
  };
  return effects;
}

}  // namespace postwick
