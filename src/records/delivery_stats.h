// Delivery figures over the whole sent log and the suppression list, with a
// day-by-day view of the last 30 local dates: what `metrics --all` prints and
// /api/stats answers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/json.h"
#include "records/sent_log.h"
#include "records/suppression.h"

namespace postwick {

inline constexpr int kStatsDays = 30;

struct DayFigures {
  std::string date;          // YYYY-MM-DD, local
  std::int64_t sends = 0;    // records sent that day
  std::int64_t failed = 0;   // records failed that day
  std::int64_t opened = 0;   // messages first opened that day (their first unique open)
  std::int64_t clicked = 0;  // messages first clicked that day (first_click_at)
  std::int64_t bounced = 0;  // messages whose (last) bounce was that day
};

// One batch send as its records tell it.
struct BatchSummary {
  std::string id;
  std::string started;       // the timestamp of its first record
  std::string subject;       // its first record's subject
  std::int64_t records = 0;  // messages tried
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  std::int64_t opened = 0;   // messages opened at least once
  std::int64_t clicked = 0;  // messages clicked at least once
  std::int64_t bounced = 0;  // messages that bounced
};

struct DeliveryStats {
  std::int64_t sends = 0;  // records with status "sent"
  std::int64_t failed = 0;
  std::int64_t opens = 0;
  std::int64_t uniqueOpens = 0;
  std::int64_t clicks = 0;
  std::int64_t uniqueClicks = 0;  // messages clicked at least once
  std::int64_t bounces = 0;       // hard bounces: the bounce route's and the reports'
  std::int64_t softBounces = 0;   // soft bounces from delivery reports
  std::int64_t complaints = 0;    // records with a complaint
  std::int64_t unsubscribes = 0;  // suppressions for the reason "unsubscribed"
  std::int64_t suppressed = 0;    // every suppression
  // Messages sent with an HTML body, the only ones an open can be seen of,
  // and how many of them were opened at least once.
  std::int64_t htmlSends = 0;
  std::int64_t htmlOpened = 0;
  std::vector<DayFigures> days;                             // the last local dates, ascending
  std::vector<BatchSummary> batches;                        // in the order of their first records
  std::unordered_map<std::string, std::size_t> batchIndex;  // id to place in batches

  double openRate() const;      // unique opens over sends, in percent; 0 without sends
  double htmlOpenRate() const;  // HTML messages opened over those sent, in percent
  double clickRate() const;     // messages clicked over sends, in percent; 0 without sends
};

// Empty figures with the `days` local dates that end at `now`'s.
DeliveryStats emptyStats(std::time_t now, int days = kStatsDays);

// Adds one record, or the suppression list, to the figures.
void countStats(DeliveryStats& stats, const SentEntry& entry);
void countSuppressions(DeliveryStats& stats, const std::vector<Suppression>& list);

// The figures of env's log and suppression list at env's time, over the last
// `days` dates; the error is either one's load error.
Result<DeliveryStats> collectStats(const Environment& env, int days = kStatsDays);

// {"batches": [...], "days": [...], "totals": {...}}, and the totals alone, as
// compact JSON; rates are rounded to one decimal, as the metrics text prints
// them. The batches are the last `batches`, newest first.
std::string statsJson(const DeliveryStats& stats, std::size_t batches = 20);
std::string statsTotalsJson(const DeliveryStats& stats);

}  // namespace postwick
