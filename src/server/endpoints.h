// The handlers behind the service's routes, apart from the page.
#pragma once

#include "server/router.h"
#include "server/service_state.h"

namespace postwick {

// /api/send: cross-origin headers, then the Host and Origin refusals, OPTIONS
// and the POST-only rule, then the send itself.
void handleSend(Exchange& exchange, ServiceState& state);

// /api/sent, /track/open/<token>, /track/bounce/<token>, /api/metrics.
void handleSentHistory(Exchange& exchange, ServiceState& state);
void handleOpen(Exchange& exchange, ServiceState& state);
void handleBounce(Exchange& exchange, ServiceState& state);
void handleMetrics(Exchange& exchange, ServiceState& state);

}  // namespace postwick
