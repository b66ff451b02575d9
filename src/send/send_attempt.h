// One send attempt, the last leg of the send road (send_road.h): delivery,
// then the sent-log record, which is written whatever the outcome, then,
// after a success, the webhook, whose outcome is added to the record.
#pragma once

#include <functional>
#include <optional>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"
#include "mail/message_stream.h"
#include "mail/send_request.h"
#include "records/sent_event.h"
#include "records/sent_log.h"
#include "send/webhook.h"

namespace postwick {

// What attemptSend reaches outside the process through; tests replace them.
struct SendEffects {
  std::function<Status(const Config&, const SendRequest&)> deliver;  // sendMail by default
  WebhookWait webhookWait = sleepWait;
  // Appends the attempt's record to the sent log; empty: appendSentLog to env's.
  std::function<Status(SentEntry)> record = nullptr;
  // Appends an event on the record appended before (the webhook's outcome) to
  // the sent log's journal; empty: on disk in env's before it returns.
  std::function<Status(SentEvent)> amend = nullptr;
  // The SMTP secret for the send (send/smtp_secret.h); empty: smtpSecret with env.
  std::function<Result<std::string>(const Config&)> secret = nullptr;
};

// The effects of a real send: sendMail with env's time and random source,
// telling `progress` (when set) how the data goes out. The result refers to
// `env`, which must outlive it.
SendEffects realSendEffects(const Environment& env, SendProgress progress = {});

// A delivered attempt: its record (Timestamp and WebhookStatus are what the
// front ends show), and why the record could not be appended, if it could not.
struct Delivered {
  SentEntry entry;
  std::optional<Error> recordError;
};

// Takes the timestamp from env's clock, delivers `request` (already complete: token in,
// pixel in the bodies) with `config` (overrides applied), appends the record to
// env's sent log (or through effects.record) as soon as the delivery's outcome
// is known, so that a process ended in what follows leaves it, and then, after
// a success, calls the webhook at request.WebhookURL and appends its outcome
// as an event on the record (effects.amend).
// A failure to append does not change the outcome, which is the delivery's:
// after a failed delivery it is dropped (the delivery error is what the caller
// reports), after a success it is returned in recordError. A failure to add
// the webhook's outcome leaves the record without it; the returned entry has
// it.
Result<Delivered> attemptSend(const Environment& env, const Config& config,
                              const SendRequest& request, const SendEffects& effects);

// attemptSend in two halves, for a delivery whose outcome comes later (a
// pipelined batch): the record of an attempt at `request` that began at
// `timestamp`, and the rest of the attempt once the delivery gave `delivered`.
SentEntry attemptEntry(const SendRequest& request, std::string timestamp);
Result<Delivered> finishAttempt(const Environment& env, const SendRequest& request, SentEntry entry,
                                const Status& delivered, const SendEffects& effects);

}  // namespace postwick
