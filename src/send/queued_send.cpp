/*
 * Builds the effects of a queued send, whose delivery, record and refusals share one KeptForLater.
 * The delivery composes the message into a string, sends it and, on a temporary failure, moves it
 * into `kept` with its envelope. The other two read `kept.error`, so they must run after the
 * delivery. The outbox is not written here: whoever passed `kept` finds there what to store.
 */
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
    // Composed once, for any server (8-bit text quoted-printable), so that
    // every attempt sends these very bytes.
    auto prepared = prepareMessage(
        config, request, ComposeEnv{.now = env.now(), .random = env.random, .eightBitMime = false});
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
    // The envelope of the first attempt is kept for the later ones.
    auto from = envelopeSender(config, request);
    if (!from) return fail(from.error());
    // Hands out a view of `bytes`, not a copy, so the string must stay unchanged until doSMTP
    // returns; it is moved into `kept` only after that. The argument is ignored because the same
    // bytes go out in either case.
    auto whole = [&bytes](bool) -> Result<MessageSource> {
      MessageSource source;
      source.pieces.emplace_back(std::string_view(bytes));
      return source;
    };
    Status delivered =
        doSMTP(config, request, whole, smtpCredentials(env, config), sendLimits(env), progress);
    // Any other failure leaves `kept` as it was, so a permanent refusal is recorded and reported
    // as usual.
    if (!delivered && deliveryFailureKind(delivered.error()) == FailureKind::Temporary) {
      kept.error = delivered.error();
      // Filled by position, so the order has to follow OutboxEnvelope's fields. To and Cc are kept
      // beside the full recipient list.
      kept.envelope = OutboxEnvelope{std::move(*from),
                                     *recipients,
                                     request.Subject,
                                     request.Body,
                                     request.TrackingToken,
                                     "",
                                     static_cast<std::int64_t>(env.now()),
                                     request.To,
                                     request.Cc,
                                     envelopeId(config, request)};
      kept.message = std::move(bytes);
    }
    return delivered;
  };
  SendEffects effects{deliver, sleepWait};
  effects.record = [&env, &kept](SentEntry entry) -> Status {
    if (entry.Status == "failed" && kept.error) return {};  // the outbox has it
    return appendSentLog(env, entry);
  };
  // A refusal the outbox tries again is no bounce yet.
  effects.refusals = [&kept](const Error& error) {
    std::vector<ServerReply> replies;
    if (const ServerReply* reply = error.reply(); reply && !kept.error) replies.push_back(*reply);
    return replies;
  };
  return effects;
}

}  // namespace postwick
