// Delivery totals over the whole sent log, shared by `postwick metrics` and the
// service's metrics answer.
#pragma once

#include <cstdint>
#include <string>

#include "records/sent_log.h"

namespace postwick {

struct Metrics {
  std::int64_t totalSent = 0;     // records whose Status is exactly "sent"
  std::int64_t totalOpens = 0;    // sum of OpenCount
  std::int64_t uniqueOpens = 0;   // sum of the lengths of UniqueOpens
  std::int64_t totalBounces = 0;  // sum of BounceCount
  // From the delivery reports: hard bounces count as the bounce route's do.
  std::int64_t hardBounces = 0;  // sum of BounceCount
  std::int64_t softBounces = 0;  // sum of SoftBounceCount
  std::int64_t complaints = 0;   // records with a complained_at
};

// Adds one entry to the totals.
void countEntry(Metrics& totals, const SentEntry& entry);

// The totals as the service answers them, compact JSON: total_bounces,
// total_opens, total_sends and unique_opens, then hard_bounces, soft_bounces
// and complaints.
std::string metricsJson(const Metrics& metrics);

}  // namespace postwick
