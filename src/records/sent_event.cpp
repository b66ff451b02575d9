/*
 * Turns events into journal lines and back through one field table, and takes their effect in two
 * separate ways. applySentEvent changes the record itself, while countEvent adds to the totals
 * without seeing a record, relying on the Opens, Unique and Complaints the event carries. The two
 * have to agree, or totals taken from the journal would differ from a count over the updated
 * records.
 */
#include "records/sent_event.h"

#include <limits>

#include "base/json_record.h"

namespace postwick {
namespace {

// `event` has to stay first, since isEventLine knows an event by the line's opening bytes. A click
// on link 0 is written without `link` and relies on the default of 0 when read.
constexpr JsonField<SentEvent> kEventFields[] = {
    {"event", &SentEvent::Event},
    {"token", &SentEvent::Token},
    {"time", &SentEvent::Time},
    {"link", &SentEvent::Link, Written::UnlessEmpty},
    {"address", &SentEvent::Address, Written::UnlessEmpty},
    {"opens", &SentEvent::Opens, Written::UnlessEmpty},
    {"unique", &SentEvent::Unique, Written::UnlessEmpty},
    {"complaints", &SentEvent::Complaints, Written::UnlessEmpty},
    {"status", &SentEvent::Status, Written::UnlessEmpty},
    {"reason", &SentEvent::Reason, Written::UnlessEmpty},
    {"webhook_status", &SentEvent::WebhookStatus, Written::UnlessEmpty},
    {"webhook_attempts", &SentEvent::WebhookAttempts, Written::UnlessEmpty},
};

constexpr RecordShape kEventShape{
    .list = true, .listName = "the list of events", .recordName = "an event", .numbered = true};

constexpr std::string_view kEventStart = R"({"event":)";

// A count edited up to the largest value stays there rather than overflow.
void addOne(std::int64_t& count) {
  if (count < std::numeric_limits<std::int64_t>::max()) count += 1;
}

void countOpen(SentEntry& entry, const std::string& time) {
  addOne(entry.OpenCount);
  entry.LastOpened = time;
  // Unique opens count messages opened at least once.
  if (entry.UniqueOpens.empty()) entry.UniqueOpens.push_back(time);
}

}  // namespace

bool isEventLine(std::string_view line) {
  return line.starts_with(kEventStart);
}

std::string encodeSentEvent(const SentEvent& event) {
  JsonWriter writer(JsonStyle::Compact);
  writeRecord<SentEvent>(writer, event, kEventFields);
  return std::move(writer.text());
}

Status decodeSentEvents(const std::string& text, const std::function<void(SentEvent&)>& visit) {
  return decodeRecords<SentEvent>(text, kEventFields, kEventShape, visit);
}

void applySentEvent(SentEntry& entry, const SentEvent& event) {
  if (event.Event == kEventOpen) {
    countOpen(entry, event.Time);
  } else if (event.Event == kEventClick) {
    // With two links, 0 and 1 pass; 2 or -1 returns before any count or time changes.
    if (event.Link < 0 || static_cast<std::size_t>(event.Link) >= entry.Links.size()) return;
    addOne(entry.ClickCount);
    if (entry.FirstClickAt.empty()) entry.FirstClickAt = event.Time;
    // Tested per record, so later clicks leave OpenCount and LastOpened alone.
    if (entry.OpenCount == 0) countOpen(entry, event.Time);
  } else if (event.Event == kEventBounce) {
    addOne(entry.BounceCount);
    entry.BouncedAt = event.Time;
    // A bounce without a status keeps the code and reason that an earlier report left.
    if (!event.Status.empty()) {
      entry.BounceStatus = event.Status;
      entry.BounceReason = event.Reason;
    }
  } else if (event.Event == kEventSoftBounce) {
    addOne(entry.SoftBounceCount);
    entry.SoftBouncedAt = event.Time;
    entry.BounceStatus = event.Status;
    entry.BounceReason = event.Reason;
  } else if (event.Event == kEventComplaint) {
    entry.ComplainedAt = event.Time;
  } else if (event.Event == kEventWebhook) {
    entry.WebhookStatus = event.WebhookStatus;
    entry.WebhookAttempts = event.WebhookAttempts;
  }
}

void countEvent(Metrics& totals, const SentEvent& event) {
  // Holds only this event's increments, so that countEntry's saturating sums serve here too. Its
  // Status stays empty, which keeps totalSent from growing.
  SentEntry delta;
  delta.OpenCount = event.Opens;
  // countEntry reads only the length, so one empty string adds 1, and a Unique of 5 would still
  // add 1.
  delta.UniqueOpens.assign(static_cast<std::size_t>(event.Unique > 0 ? 1 : 0), std::string());
  delta.BounceCount = event.Event == kEventBounce ? 1 : 0;
  delta.SoftBounceCount = event.Event == kEventSoftBounce ? 1 : 0;
  if (event.Complaints > 0) delta.ComplainedAt = event.Time;
  countEntry(totals, delta);
}

}  // namespace postwick
