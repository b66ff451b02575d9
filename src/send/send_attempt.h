// One send attempt, the last leg of the send road (send_road.h): delivery,
// then the webhook after a success, then the sent-log record, which is
// written whatever the outcome.
#pragma once

#include <functional>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"
#include "mail/send_request.h"
#include "records/sent_log.h"
#include "records/webhook.h"

namespace postwick {

// What attemptSend reaches outside the process through; tests replace them.
struct SendEffects {
  std::function<Status(const Config&, const SendRequest&)> deliver;  // sendMail by default
  WebhookWait webhookWait = sleepWait;
  // Appends the attempt's record to the sent log; empty: appendSentLog to env's.
  std::function<Status(SentEntry)> record = nullptr;
};

// The effects of a real send: sendMail with env's time and random source.
// The result refers to `env`, which must outlive it.
SendEffects realSendEffects(const Environment& env);

// Takes the timestamp from env's clock, delivers `request` (already complete: token in,
// pixel in the bodies) with `config` (overrides applied), calls the webhook at
// request.WebhookURL after a success, and appends the record to env's sent log
// (or through effects.record).
// A failure to append is ignored: the attempt's outcome is the delivery's.
// Returns the delivery error, or the record as it was appended (its Timestamp
// and WebhookStatus are what the front ends show).
Result<SentEntry> attemptSend(const Environment& env, const Config& config,
                              const SendRequest& request, const SendEffects& effects);

}  // namespace postwick
