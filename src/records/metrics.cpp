#include "records/metrics.h"

#include <limits>

#include "base/json_record.h"

namespace postwick {
namespace {

// In the order of their keys.
constexpr JsonField<Metrics> kMetricsFields[] = {
    {"total_bounces", &Metrics::totalBounces}, {"total_opens", &Metrics::totalOpens},
    {"total_sends", &Metrics::totalSent},      {"unique_opens", &Metrics::uniqueOpens},
    {"hard_bounces", &Metrics::hardBounces},   {"soft_bounces", &Metrics::softBounces},
    {"complaints", &Metrics::complaints},
};

// Counts come from a file that can be edited by hand: stop at the largest value
// rather than overflow.
void addSaturating(std::int64_t& total, std::int64_t amount) {
  if (__builtin_add_overflow(total, amount, &total)) {
    total = amount < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
}

}  // namespace

void countEntry(Metrics& m, const SentEntry& e) {
  if (e.Status == "sent") ++m.totalSent;
  addSaturating(m.totalOpens, e.OpenCount);
  addSaturating(m.uniqueOpens, static_cast<std::int64_t>(e.UniqueOpens.size()));
  addSaturating(m.totalBounces, e.BounceCount);
  addSaturating(m.hardBounces, e.BounceCount);
  addSaturating(m.softBounces, e.SoftBounceCount);
  if (!e.ComplainedAt.empty()) addSaturating(m.complaints, 1);
}

std::string metricsJson(const Metrics& metrics) {
  JsonWriter writer(JsonStyle::Compact);
  writeRecord<Metrics>(writer, metrics, kMetricsFields);
  return std::move(writer.text());
}

}  // namespace postwick
