#include "send/outbox_flush.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/clock.h"
#include "base/strings.h"
#include "mail/address.h"
#include "mail/smtp_delivery.h"
#include "records/sent_log.h"
#include "send/send_road.h"
#include "send/smtp_secret.h"

namespace postwick {
namespace {

std::string lastError(const OutboxItem& item) {
  return item.attempts.empty() ? "" : item.attempts.back().Error;
}

SentEntry recordOf(const OutboxItem& item, std::time_t now) {
  SentEntry entry;
  entry.To = item.envelope.RecordTo.value_or(item.envelope.To);
  entry.Cc = item.envelope.RecordCc;
  entry.Subject = item.envelope.Subject;
  entry.Body = item.envelope.Body;
  entry.Timestamp = rfc3339(now);
  entry.TrackingToken = item.envelope.TrackingToken;
  entry.Source = item.envelope.Source;
  return entry;
}

// Whether the log already has the "sent" record of this message: a run that
// stopped after writing it and before the message left the outbox.
bool alreadyRecorded(const Environment& env, const std::string& token) {
  bool found = false;
  (void)forEachSentEntry(env.sentLog, [&](SentEntry& entry) {
    if (entry.TrackingToken == token && entry.Status == "sent") found = true;
  });
  return found;
}

// The envelope sender, unless that is the address of bounce_address naming
// the message: that leads to the bounce mailbox, which no person reads, so the
// notice goes to the configured sender instead.
std::string noticeRecipient(const Config& config, const OutboxItem& item) {
  if (config.BounceAddress.empty() || config.From.empty()) return item.envelope.From;
  SendRequest request;
  request.TrackingToken = item.envelope.TrackingToken;
  auto bounceSender = envelopeSender(config, request);
  return bounceSender && *bounceSender == item.envelope.From ? config.From : item.envelope.From;
}

void notifySender(const Environment& env, const Config& config, const OutboxItem& item,
                  std::string_view message, std::string_view error, const SubmitDelivery& deliver) {
  if (item.envelope.From.empty()) return;  // a notice itself, or a null sender
  // The secret as the flush's own messages get it; without one no notice goes.
  Config settings = config;
  auto secret = smtpSecret(env, settings);
  if (!secret) return;
  settings.Password = std::move(*secret);
  std::vector<RecipientRefusal> refused;
  // The null sender: a notice about a notice is never sent (RFC 5321 4.5.5).
  (void)deliver(settings, "", {noticeRecipient(config, item)}, "",
                undeliveredNotice(env, config, item, message, error), refused);
}

std::string headerOf(std::string_view message) {
  std::size_t end = message.find("\r\n\r\n");
  return std::string(message.substr(0, end == std::string_view::npos ? message.size() : end + 2));
}

// The recipients of a sent message, and the warning when it is not recorded.
std::string sentDetail(const OutboxItem& item, const Status& recorded) {
  std::string detail = join(item.envelope.To, ", ");
  if (!recorded) detail += " (" + unrecordedWarning(recorded.error()) + ")";
  return detail;
}

}  // namespace

Result<std::optional<std::string>> keepDeferredRecipients(
    const Environment& env, OutboxEnvelope envelope, std::string_view message,
    const std::vector<RecipientRefusal>& refused) {
  envelope.To.clear();
  std::vector<std::string> errors;
  for (const RecipientRefusal& refusal : refused) {
    if (!isTemporaryReply(refusal.error)) continue;
    envelope.To.push_back(refusal.recipient);
    errors.push_back(refusal.error.message());
  }
  // The copy's record names those of its recipients that the first one named.
  std::vector<std::string> kept;
  for (const std::string& item : envelope.To) kept.push_back(addressKey(item));
  auto notKept = [&](const std::string& item) {
    return std::find(kept.begin(), kept.end(), addressKey(item)) == kept.end();
  };
  if (envelope.RecordTo) std::erase_if(*envelope.RecordTo, notKept);
  std::erase_if(envelope.RecordCc, notKept);
  if (envelope.To.empty()) return std::optional<std::string>();
  auto id = keepInOutbox(env, envelope, message, {envelope.Created, join(errors, "; ")});
  if (!id) return fail(id.error());
  return std::optional<std::string>(std::move(*id));
}

std::string undeliveredNotice(const Environment& env, const Config& config, const OutboxItem& item,
                              std::string_view message, std::string_view error) {
  const std::time_t now = env.now();
  const std::string from = config.From.empty() ? item.envelope.From : config.From;
  std::string out;
  out += fmt::format("From: {}\r\n", from);
  out += fmt::format("To: {}\r\n", noticeRecipient(config, item));
  out += "Subject: Undelivered mail: " + item.envelope.Subject + "\r\n";
  out += "Date: " + rfc5322Date(now) + "\r\n";
  out += fmt::format("Message-ID: <{}.notice@{}>\r\n", item.id, messageIdDomain(from));
  out += "Auto-Submitted: auto-generated\r\n";
  out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  out += "postwick could not deliver this message and has given up.\r\n\r\n";
  out += "Recipients: " + join(item.envelope.To, ", ") + "\r\n";
  out += "Last error: " + std::string(error) + "\r\n";
  out +=
      fmt::format("Attempts: {}\r\n\r\nThe header of the message:\r\n\r\n", item.attempts.size());
  out += headerOf(message);
  return out;
}

Result<FlushTotals> flushOutbox(const Environment& env, const Config& config, bool all,
                                const SubmitDelivery& deliver,
                                const std::function<void(const FlushLine&)>& report) {
  auto ids = outboxIds(env);
  if (!ids) return fail(ids.error());
  FlushTotals totals;
  // The hourly limit is every process's (send/shared_limit.h).
  RateLimiterSlot limiter;
  for (const std::string& id : *ids) {
    auto lock = lockOutboxItem(env, id);
    if (!lock) return fail(lock.error());
    if (!lock->has_value()) {
      ++totals.skipped;
      report({id, FlushResult::Skipped, "another run is sending it"});
      continue;
    }
    auto item = loadOutboxItem(env, id);
    if (!item) return fail(item.error());
    const std::time_t now = env.now();
    if (item->delivered) {
      Status recorded;
      if (!alreadyRecorded(env, item->envelope.TrackingToken)) {
        SentEntry entry = recordOf(*item, now);
        entry.Status = "sent";
        recorded = appendSentLog(env, entry);
      }
      // Without its record the message stays, marked: the next flush records it.
      if (recorded) {
        if (auto removed = removeOutboxItem(env, id); !removed) return fail(removed.error());
      }
      ++totals.sent;
      report({id, FlushResult::Sent, sentDetail(*item, recorded)});
      continue;
    }
    if (outboxExpired(*item, now, config.QueueExpireDays)) {
      auto message = outboxMessage(env, id);
      if (!message) return fail(message.error());
      const std::string error = "expired in the outbox: " + lastError(*item);
      SentEntry entry = recordOf(*item, now);
      entry.Status = "failed";
      entry.Error = error;
      (void)appendSentLog(env, entry);
      notifySender(env, config, *item, *message, lastError(*item), deliver);
      if (auto removed = removeOutboxItem(env, id); !removed) return fail(removed.error());
      ++totals.failed;
      report({id, FlushResult::Failed, error});
      continue;
    }
    if (!all && now < nextOutboxAttempt(*item)) {
      ++totals.skipped;
      continue;
    }
    auto message = outboxMessage(env, id);
    if (!message) return fail(message.error());
    Submission submission{
        item->envelope.From,      item->envelope.To,       *message,
        item->envelope.Subject,   item->envelope.Body,     item->envelope.TrackingToken,
        item->envelope.Source,    item->envelope.RecordTo, item->envelope.RecordCc,
        item->envelope.EnvelopeId};
    // Marked the moment the server accepts, so that a run that stops before
    // the message leaves the outbox never sends it again.
    bool marked = false;
    auto marking = [&](const Config& settings, const std::string& from,
                       const std::vector<std::string>& to, const std::string& envelopeId,
                       const std::string& bytes, std::vector<RecipientRefusal>& refused) -> Status {
      Status delivered = deliver(settings, from, to, envelopeId, bytes, refused);
      if (delivered) marked = static_cast<bool>(markOutboxDelivered(env, id));
      return delivered;
    };
    auto sent =
        submitMessage(env, limiter, config, submission, Keeping::TemporaryAndUnusable, marking);
    if (sent) {
      OutboxEnvelope rest = item->envelope;
      rest.Created = now;
      if (auto kept = keepDeferredRecipients(env, rest, *message, sent->refused); !kept) {
        return fail(kept.error());
      }
      Status recorded;
      if (sent->recordError) recorded = fail(*sent->recordError);
      // A message without its record stays for the next flush to record, but
      // only when marked: unmarked, it would be sent again.
      if (recorded || !marked) {
        if (auto removed = removeOutboxItem(env, id); !removed) return fail(removed.error());
      }
      ++totals.sent;
      report({id, FlushResult::Sent, sentDetail(*item, recorded)});
      continue;
    }
    // A configuration that cannot send now may be mended: the message waits.
    if (sent.error().kind == FailureKind::Temporary || sent.error().kind == FailureKind::Unusable) {
      if (auto noted = addOutboxAttempt(env, id, {now, sent.error().message}); !noted) {
        return fail(noted.error());
      }
      ++totals.deferred;
      report({id, FlushResult::Deferred, sent.error().message});
      continue;
    }
    item->attempts.push_back({now, sent.error().message});
    notifySender(env, config, *item, *message, sent.error().message, deliver);
    if (auto removed = removeOutboxItem(env, id); !removed) return fail(removed.error());
    ++totals.failed;
    report({id, FlushResult::Failed, sent.error().message});
  }
  return totals;
}

}  // namespace postwick
