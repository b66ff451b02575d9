#include "server/answers.h"
#include "server/endpoints.h"

namespace postwick {

void handleSentHistory(Exchange& exchange) {
  plainTextError(exchange.response, 500, "not yet available");
}

void handleOpen(Exchange& exchange) {
  plainTextError(exchange.response, 500, "not yet available");
}

void handleBounce(Exchange& exchange) {
  plainTextError(exchange.response, 500, "not yet available");
}

void handleMetrics(Exchange& exchange) {
  plainTextError(exchange.response, 500, "not yet available");
}

}  // namespace postwick
