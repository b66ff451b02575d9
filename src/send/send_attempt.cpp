/*
 * Carries one send from a complete request to a recorded outcome. attemptSend builds the log entry
 * with its start time, passes the request to effects.deliver and gives the result to
 * finishAttempt. That sets the status, appends the record and, after a success with a webhook URL,
 * calls the webhook and appends its outcome as a separate event. Where `record` or `amend` is
 * empty, the write goes to env's own log.
 */
#include "send/send_attempt.h"

#include "base/clock.h"
#include "base/files.h"
#include "mail/composer.h"
#include "mail/smtp_delivery.h"
#include "records/sent_history.h"
#include "records/sent_journal.h"
#include "send/smtp_secret.h"

namespace postwick {

SendEffects realSendEffects(const Environment& env, SendProgress progress) {
  auto deliver = [&env, progress = std::move(progress)](const Config& config,
                                                        const SendRequest& request) -> Status {
    // doSMTP chooses `eightBitMime` when it calls this, so the message is composed during the
    // delivery and a composing error comes back as the delivery's error.
    auto compose = [&](bool eightBitMime) {
      return prepareMessage(
          config, request,
          ComposeEnv{.now = env.now(), .random = env.random, .eightBitMime = eightBitMime});
    };
    return doSMTP(config, request, compose, smtpCredentials(env, config), sendLimits(env),
                  progress);
  };
  return SendEffects{deliver, sleepWait};
}

// Bcc is deliberately not copied, so hidden recipients stay out of the log.
SentEntry attemptEntry(const SendRequest& request, std::string timestamp) {
  SentEntry entry;
  entry.To = request.To;
  entry.Cc = request.Cc;
  entry.ReplyTo = request.ReplyTo;
  entry.From = request.From;
  entry.Subject = request.Subject;
  entry.Body = request.Body;
  entry.HTML = request.HTML;
  if (!request.Files.empty()) {  // no attachments is recorded as null
    std::vector<std::string> paths;
    bool renamed = false;
    for (const Attachment& file : request.Files) {
      paths.push_back(file.path);
      entry.FileNames.push_back(file.name);
      entry.FileSizes.push_back(file.size);
      renamed = renamed || file.name != baseName(file.path);
    }
    entry.Files = std::move(paths);
    // The names are kept for all files or for none, so that they stay parallel to Files: one
    // renamed file among two keeps both names.
    if (!renamed) entry.FileNames.clear();
  }
  entry.Timestamp = std::move(timestamp);
  entry.WebhookURL = request.WebhookURL;
  entry.TrackingToken = request.TrackingToken;
  entry.Links = request.Links;
  entry.Batch = request.Batch;
  return entry;
}

Result<Delivered> finishAttempt(const Environment& env, const SendRequest& request, SentEntry entry,
                                const Status& delivered, const SendEffects& effects) {
  auto record = [&](const SentEntry& done) {
    return effects.record ? effects.record(done) : appendSentLog(env, done);
  };
  if (!delivered) {
    entry.Status = "failed";
    entry.Error = delivered.error().message();
    (void)record(entry);  // the delivery error is what matters to the caller
    return fail(delivered.error());
  }
  entry.Status = "sent";
  // A record that cannot be written does not undo the send, but is told.
  Status recorded = record(entry);
  // The entry is moved only after `record` has used it.
  Delivered outcome{std::move(entry), std::nullopt};
  if (!recorded) outcome.recordError = recorded.error();
  if (request.WebhookURL.empty()) return outcome;

  // A reference into the outcome, so the webhook's result set below also reaches the caller.
  SentEntry& sent = outcome.entry;
  webhookPayload payload{"email.sent",    request.TrackingToken, request.To,
                         request.Subject, sent.Timestamp,        "sent"};
  sent.WebhookStatus = sendWebhook(env, request.WebhookURL, payload, effects.webhookWait);
  // The attempt limit, whatever number of attempts was actually made.
  sent.WebhookAttempts = kWebhookAttempts;
  // The event only adds to a record already in the log, so without that record there is nothing to
  // amend. The token names the send it belongs to.
  if (recorded) {
    SentEvent event;
    event.Event = kEventWebhook;
    event.Token = sent.TrackingToken;
    event.Time = rfc3339(env.now());
    event.WebhookStatus = sent.WebhookStatus;
    event.WebhookAttempts = sent.WebhookAttempts;
    if (effects.amend) {
      (void)effects.amend(std::move(event));
    } else {
      (void)appendSentLines(env, journalLine(event), Durability::Synced);
    }
  }
  return outcome;
}

Result<Delivered> attemptSend(const Environment& env, const Config& config,
                              const SendRequest& request, const SendEffects& effects) {
  // Taken before composing: the record tells when the send began.
  SentEntry entry = attemptEntry(request, rfc3339(env.now()));
  Status delivered = effects.deliver(config, request);
  return finishAttempt(env, request, std::move(entry), delivered, effects);
}

}  // namespace postwick
