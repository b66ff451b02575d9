// /api/stats: the delivery figures with their last 30 days. It reads the whole
// log on each request, like the metrics command, rather than through the
// service's cache, whose digest keeps only the four totals of /api/metrics.
#include "records/delivery_stats.h"
#include "server/answers.h"
#include "server/endpoints.h"

namespace postwick {

void handleStats(Exchange& exchange, ServiceState& state) {
  auto stats = collectStats(state.env);
  if (!stats) {
    plainTextError(exchange.response, 500, stats.error().message());
    return;
  }
  jsonTextAnswer(exchange.response, statsJson(*stats));
}

}  // namespace postwick
