// The handlers behind the service's routes, apart from the page.
#pragma once

#include "server/router.h"

namespace postwick {

// /api/send: cross-origin headers, then the Host and Origin refusals, OPTIONS
// and the POST-only rule, then the send itself.
void handleSend(Exchange& exchange);

// /api/sent, /track/open/<token>, /track/bounce/<token>, /api/metrics.
void handleSentHistory(Exchange& exchange);
void handleOpen(Exchange& exchange);
void handleBounce(Exchange& exchange);
void handleMetrics(Exchange& exchange);

}  // namespace postwick
