// What happens to a sent message after its record was written: an open, a
// click, a bounce, an unsubscribe, the webhook's outcome. Each is one line of
// the log's journal
// (sent_journal.h) and changes its record only when the journal is folded or
// read, so that recording one costs the same however long the log is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "records/metrics.h"
#include "records/sent_log.h"

namespace postwick {

inline constexpr std::string_view kEventOpen = "open";
inline constexpr std::string_view kEventClick = "click";
inline constexpr std::string_view kEventBounce = "bounce";
inline constexpr std::string_view kEventUnsubscribe = "unsubscribe";
// From delivery reports (bounce_effects.h): a kEventBounce with a Status is a
// hard bounce a report gave.
inline constexpr std::string_view kEventSoftBounce = "soft_bounce";
inline constexpr std::string_view kEventComplaint = "complaint";
inline constexpr std::string_view kEventWebhook = "webhook";

struct SentEvent {
  // kEventOpen, kEventClick, kEventBounce, kEventUnsubscribe, kEventSoftBounce,
  // kEventComplaint or kEventWebhook
  std::string Event;
  std::string Token;      // the record's tracking token
  std::string Time;       // RFC 3339 with the local offset
  std::int64_t Link = 0;  // a click: the number of the link
  // A bounce or an unsubscribe of a message to one recipient: that address,
  // which goes on the suppression list.
  std::string Address;
  // What the event adds to the totals of the metrics, as its writer saw the
  // record: 1 when it counts an open, 1 when that open is the record's first
  // unique one, and 1 when a complaint is the record's first (the totals count
  // messages complained about). The metrics add these to the totals of the log.
  std::int64_t Opens = 0;
  std::int64_t Unique = 0;
  std::int64_t Complaints = 0;
  // A bounce from a delivery report: its status code and diagnostic.
  std::string Status{};
  std::string Reason{};
  // A webhook's outcome: what the record's WebhookStatus and WebhookAttempts
  // become.
  std::string WebhookStatus{};
  std::int64_t WebhookAttempts = 0;
};

// Whether the journal line `line` is an event rather than a record.
bool isEventLine(std::string_view line);

// The event as one line of compact JSON (no line end).
std::string encodeSentEvent(const SentEvent& event);

// Decodes a JSON array of events and hands each to `visit`, in order.
Status decodeSentEvents(const std::string& text, const std::function<void(SentEvent&)>& visit);

// Applies the event to its record: an open adds one to the open count, notes
// the time and, on the first, one unique open; a click on a link the record
// has adds one to the click count, notes the first click's time and counts an
// open on a message never opened; a bounce adds one to the bounce count and
// notes the time (and a report's status code and reason); a soft bounce adds
// one to the soft bounce count and notes the time, code and reason; a
// complaint notes its time; a webhook's outcome sets the record's webhook
// status and attempts, so that applying it again changes nothing. An
// unsubscribe, and a click on a link the record does not have, leave it as it
// is.
void applySentEvent(SentEntry& entry, const SentEvent& event);

// What the event adds to the totals of the metrics (its Opens, Unique and
// Complaints, a bounce, a soft bounce).
void countEvent(Metrics& totals, const SentEvent& event);

}  // namespace postwick
