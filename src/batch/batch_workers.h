// The sending part of a batch: plan.flow.connections connections, each on a
// thread of its own, take rows from one BatchQueue. They share the rate
// limiter, the pacer, the journal and the totals; every row is reported to
// the hooks once, under one lock, so the front end's progress line and
// summary need no lock of their own.
//
// What becomes of a message: accepted, it is recorded as sent. A 4xx reply,
// or a connection that went before its final dot was sent, defers it: it
// goes back to the queue and is tried again after a growing wait (see
// retry_backoff.h), until plan.flow.retryFor has passed since its first
// try; then it is recorded as failed with "deferred: " and the last reply.
// A connection that went after the final dot fails it without a retry (it
// may have been delivered). Any other refusal fails it.
//
// Opening a connection: a 421 or a 4xx with 4.3.2 or 4.7.0 (too many
// connections) ends that connection for the rest of the batch while others
// remain; the last one waits and tries again. Any other failure stops the
// batch (a refused login as BatchStop::Login, a certificate that fails its
// check as Other, the rest as Connect), with the row in hand left unsent.
#pragma once

#include <string>

#include "base/environment.h"
#include "batch/batch_send.h"
#include "config/config.h"
#include "records/sent_journal.h"
#include "records/suppression.h"
#include "send/rate_limiter.h"

namespace postwick {

// Sends the rows of plan.list that are valid, not in plan.alreadySent
// (address keys) and not `suppressed` (those are reported as such), reporting every row of the list
// to `hooks` and counting into `totals` (but rows, toSend and alreadySent, which the caller
// counted). Records go to `journal`. A list that fails to read stops the batch; so does
// hooks.stopping's reason, before the next row is taken (the messages in
// flight finish), and a secret for the connection that cannot be had.
void sendBatchRows(const Environment& env, const Config& config, const BatchPlan& plan,
                   const SuppressedKeys& suppressed, const BatchHooks& hooks,
                   RateLimiterSlot& limiter, SentJournal& journal, BatchTotals& totals);

}  // namespace postwick
