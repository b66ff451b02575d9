#include "records/metrics.h"

#include <limits>

namespace postwick {
namespace {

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
  if (e.Status == "sent") ++m.TotalSent;
  addSaturating(m.TotalOpens, e.OpenCount);
  addSaturating(m.UniqueOpens, static_cast<std::int64_t>(e.UniqueOpens.size()));
  addSaturating(m.TotalBounces, e.BounceCount);
}

Json metricsJson(const Metrics& metrics) {
  return Json{{"total_bounces", metrics.TotalBounces},
              {"total_opens", metrics.TotalOpens},
              {"total_sends", metrics.TotalSent},
              {"unique_opens", metrics.UniqueOpens}};
}

}  // namespace postwick
