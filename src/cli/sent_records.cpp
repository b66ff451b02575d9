#include "cli/sent_records.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/strings.h"
#include "mail/address.h"

namespace postwick {

bool sentEntryMatches(const SentFilter& filter, const SentEntry& entry) {
  if (filter.failed && entry.Status != "failed") return false;
  if (!filter.batch.empty() && entry.Batch != filter.batch) return false;
  if (!filter.to.empty()) {
    const std::string key = addressKey(filter.to);
    auto same = [&](const std::string& to) { return addressKey(to) == key; };
    return std::ranges::any_of(entry.To, same) || std::ranges::any_of(entry.Cc, same);
  }
  return true;
}

namespace {

void line(std::ostream& out, std::string_view label, std::string_view value) {
  out << fmt::format("{:<16}{}\n", std::string(label) + ":", value);
}

// A list, one item a line, the later ones under the first.
void listLines(std::ostream& out, std::string_view label, const std::vector<std::string>& items) {
  if (items.empty()) return;
  line(out, label, items.front());
  for (std::size_t i = 1; i < items.size(); ++i) out << fmt::format("{:<16}{}\n", "", items[i]);
}

}  // namespace

void printSentRecord(std::ostream& out, const SentEntry& e) {
  line(out, "Token", e.TrackingToken);
  line(out, "Time", e.Timestamp);
  line(out, "Status", e.Status);
  if (!e.Error.empty()) line(out, "Error", e.Error);
  line(out, "To", join(e.To, ", "));
  if (!e.Cc.empty()) line(out, "Cc", join(e.Cc, ", "));
  if (!e.ReplyTo.empty()) line(out, "Reply-To", e.ReplyTo);
  line(out, "Subject", e.Subject);
  if (e.Files) listLines(out, "Files", *e.Files);
  if (!e.Batch.empty()) line(out, "Batch", e.Batch);
  if (!e.Source.empty()) line(out, "Source", e.Source);
  std::string opens = std::to_string(e.OpenCount);
  if (!e.LastOpened.empty()) opens += fmt::format(" (last: {})", e.LastOpened);
  line(out, "Opens", opens);
  line(out, "Unique opens", std::to_string(e.UniqueOpens.size()));
  std::string clicks = std::to_string(e.ClickCount);
  if (!e.FirstClickAt.empty()) clicks += fmt::format(" (first: {})", e.FirstClickAt);
  line(out, "Clicks", clicks);
  listLines(out, "Links", e.Links);
  std::string bounces = std::to_string(e.BounceCount);
  if (!e.BouncedAt.empty()) bounces += fmt::format(" (last: {})", e.BouncedAt);
  line(out, "Bounces", bounces);
  // What the delivery reports said, shown only when they said anything.
  if (e.SoftBounceCount > 0) {
    line(out, "Soft bounces", fmt::format("{} (last: {})", e.SoftBounceCount, e.SoftBouncedAt));
  }
  if (!e.BounceStatus.empty()) line(out, "Bounce status", e.BounceStatus);
  if (!e.BounceReason.empty()) line(out, "Bounce reason", e.BounceReason);
  if (!e.ComplainedAt.empty()) line(out, "Complained", e.ComplainedAt);
  if (!e.WebhookURL.empty()) {
    line(out, "Webhook", e.WebhookURL);
    line(out, "Webhook status",
         fmt::format("{} ({} attempts)", e.WebhookStatus, e.WebhookAttempts));
  }
  out << "\nBody:\n" << e.Body;
  if (!e.Body.empty() && !e.Body.ends_with('\n')) out << '\n';
}

std::string sentCsvHeader() {
  return csvRecordText({"timestamp", "status", "error", "to", "subject", "files", "token", "batch",
                        "opens", "last_opened", "unique_opens", "clicks", "first_click_at",
                        "bounces", "bounced_at", "webhook_url", "webhook_status"});
}

std::string sentCsvRow(const SentEntry& e) {
  return csvRecordText(
      {e.Timestamp, e.Status, e.Error, join(e.To, ", "), e.Subject,
       e.Files ? join(*e.Files, ", ") : "", e.TrackingToken, e.Batch, std::to_string(e.OpenCount),
       e.LastOpened, std::to_string(e.UniqueOpens.size()), std::to_string(e.ClickCount),
       e.FirstClickAt, std::to_string(e.BounceCount), e.BouncedAt, e.WebhookURL, e.WebhookStatus});
}

}  // namespace postwick
