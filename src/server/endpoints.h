// The handlers behind the service's routes, apart from the page.
#pragma once

#include "server/router.h"
#include "server/service_state.h"

namespace postwick {

// /api/send: cross-origin headers, then the Host and Origin refusals, OPTIONS
// and the POST-only rule, then the send itself.
void handleSend(Exchange& exchange, ServiceState& state);

// /api/sent, /track/open/<token>, /track/bounce/<token>, /api/metrics.
// /api/sent takes the query of server/sent_query.h (400 for a bad limit, 404
// for an unknown `before`); /api/sent/<token> answers one record, 404 with an
// error answer when no entry has that token.
void handleSentHistory(Exchange& exchange, ServiceState& state);
void handleSentRecord(Exchange& exchange, ServiceState& state);
void handleOpen(Exchange& exchange, ServiceState& state);
void handleBounce(Exchange& exchange, ServiceState& state);
void handleMetrics(Exchange& exchange, ServiceState& state);

// /u/<token>: GET shows a page whose button posts; POST puts the message's
// sole recipient on the suppression list (idempotent); 404 for an unknown
// token. /c/<token>/<n>: counts the click and redirects (302) to the link's
// stored address; 404 for an unknown token or link.
// /api/stats: the figures of records/delivery_stats.h as JSON; 500 when the
// sent log or the suppression list cannot be read.
void handleStats(Exchange& exchange, ServiceState& state);

void handleUnsubscribe(Exchange& exchange, ServiceState& state);
void handleClick(Exchange& exchange, ServiceState& state);

// /api/batches (POST: start one), /api/batches/preview (POST),
// /api/batches/<id> (GET: its figures), /api/batches/<id>/events (GET: the
// figures as server-sent events), /api/batches/<id>/stop and /resume (POST).
// A foreign Host or Origin is refused first; bad forms answer 400, unknown
// ids 404, and what the batch's state does not allow 409.
void handleBatches(Exchange& exchange, ServiceState& state);

// /api/templates: the stored templates' names as a JSON array; with texts=1
// the templates themselves, each with the names its texts print. 500 when the
// template file cannot be read.
void handleTemplateNames(Exchange& exchange, ServiceState& state);

// /api/sender: {"from": the address mail goes out as, "host": the SMTP server};
// 500 when the configuration cannot be read.
void handleSender(Exchange& exchange, ServiceState& state);

}  // namespace postwick
