#include "mail/send_attempt.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "mail/composer.h"
#include "mail/sizes.h"

namespace postwick {

Status checkAttachmentSize(std::string_view name, std::int64_t size, std::int64_t limit) {
  if (limit <= 0 || size <= limit) return {};
  return fail(fmt::format("file {} ({}) exceeds max attachment size {}", name, formatBytes(size),
                          formatBytes(limit)));
}

Status checkTotalSize(std::int64_t total) {
  if (total <= kTotalMessageLimit) return {};
  return fail(fmt::format("total message size {} exceeds maximum {}", formatBytes(total),
                          formatBytes(kTotalMessageLimit)));
}

SendEffects realSendEffects() {
  return SendEffects{sendMail, sleepWait};
}

Result<SentEntry> attemptSend(const Config& config, const SendRequest& request,
                              const SendEffects& effects) {
  SentEntry entry;
  entry.To = request.To;
  entry.Subject = request.Subject;
  entry.Body = request.Body;
  if (!request.Files.empty()) {  // no attachments is recorded as null
    std::vector<std::string> paths;
    for (const Attachment& file : request.Files) paths.push_back(file.Path);
    entry.Files = std::move(paths);
  }
  // Taken before composing: the record tells when the send began.
  entry.Timestamp = rfc3339Now();
  entry.WebhookURL = request.WebhookURL;
  entry.TrackingToken = request.TrackingToken;

  if (Status delivered = effects.deliver(config, request); !delivered) {
    entry.Status = "failed";
    entry.Error = delivered.error().message();
    (void)appendSentLog(entry);  // the delivery error is what matters to the caller
    return fail(delivered.error());
  }
  entry.Status = "sent";
  if (!request.WebhookURL.empty()) {
    webhookPayload payload{"email.sent",    request.TrackingToken, request.To,
                           request.Subject, entry.Timestamp,       "sent"};
    entry.WebhookStatus = sendWebhook(request.WebhookURL, payload, effects.webhookWait);
    // The attempt limit, whatever number of attempts was actually made.
    entry.WebhookAttempts = kWebhookAttempts;
  }
  (void)appendSentLog(entry);  // a record that cannot be written does not undo the send
  return entry;
}

}  // namespace postwick
