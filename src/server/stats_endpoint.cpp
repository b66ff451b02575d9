// /api/stats: the delivery figures with their last 30 days (days=7, 30 or 90
// for others) and the last batches. It reads the whole
// log on each request, like the metrics command, rather than through the
// service's cache, whose digest keeps only the four totals of /api/metrics.
#include <string>

#include "records/delivery_stats.h"
#include "server/answers.h"
#include "server/endpoints.h"

namespace postwick {

void handleStats(Exchange& exchange, ServiceState& state) {
  int days = kStatsDays;
  if (exchange.request.has_param("days")) {
    const std::string asked = exchange.request.get_param_value("days");
    if (asked != "7" && asked != "30" && asked != "90") {
      errorAnswer(exchange.response, "days must be 7, 30 or 90", 400);
      return;
    }
    days = std::stoi(asked);
  }
  auto stats = collectStats(state.env, days);
  if (!stats) {
    plainTextError(exchange.response, 500, stats.error().message());
    return;
  }
  jsonTextAnswer(exchange.response, statsJson(*stats));
}

}  // namespace postwick
