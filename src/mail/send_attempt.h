// One send attempt after the front end's own checks: the road shared by the
// send command and the HTTP send endpoint. Delivery, then the webhook after a
// success, then the sent-log record, which is written whatever the outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "mail/send_request.h"
#include "records/sent_log.h"
#include "records/webhook.h"

namespace postwick {

// Limits both front ends check before an attempt: the per-attachment limit
// when none is configured (25 MiB), and the whole message's bodies and
// attachments together (35 MiB, not configurable). A size equal to a limit passes.
constexpr std::int64_t kDefaultAttachmentLimit = 26'214'400;
constexpr std::int64_t kTotalMessageLimit = 36'700'160;

// "file <name> (<size>) exceeds max attachment size <limit>" when `size` is
// above `limit`; no check when `limit` is 0 or less.
Status checkAttachmentSize(std::string_view name, std::int64_t size, std::int64_t limit);

// "total message size <total> exceeds maximum 35.0 MiB" above kTotalMessageLimit.
Status checkTotalSize(std::int64_t total);

// What attemptSend reaches outside the process through; tests replace them.
struct SendEffects {
  std::function<Status(const Config&, const SendRequest&)> deliver;  // sendMail by default
  WebhookWait webhookWait = sleepWait;
};

// The effects of a real send.
SendEffects realSendEffects();

// Takes the timestamp, delivers `request` (already complete: token in,
// pixel in the bodies) with `config` (overrides applied), calls the webhook at
// request.WebhookURL after a success, and appends the record to the sent log.
// A failure to append is ignored: the attempt's outcome is the delivery's.
// Returns the delivery error, or the record as it was appended (its Timestamp
// and WebhookStatus are what the front ends show).
Result<SentEntry> attemptSend(const Config& config, const SendRequest& request,
                              const SendEffects& effects = realSendEffects());

}  // namespace postwick
