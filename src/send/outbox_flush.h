// Trying the messages of the outbox (outbox.h) again: each one due (or every
// one) under its lock, so that runs at once never send a message twice; a
// message the server accepts leaves the outbox with its record, one refused
// for good or kept past its expiry leaves it as "failed" with a short notice
// to its sender.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/environment.h"
#include "config/config.h"
#include "send/outbox.h"
#include "send/submission.h"

namespace postwick {

enum class FlushResult {
  Sent,      // accepted by the server; out of the outbox, recorded "sent"
  Deferred,  // failed for a reason that passes, or the configuration cannot send; kept
  Failed,    // refused for good, or expired; out of the outbox, recorded "failed"
  Skipped,   // not due, or another run holds it
};

struct FlushLine {
  std::string id;
  FlushResult result;
  std::string detail;  // the error, or for Sent the recipients
};

struct FlushTotals {
  int sent = 0;
  int deferred = 0;
  int failed = 0;
  int skipped = 0;
};

// Tries each message of the outbox that is due by env's clock (with `all`,
// every one), telling `report` the outcome of each one it tried or found
// taken; the totals, or the error of an outbox that cannot be read. Uses
// `deliver` for the messages and for the notices.
Result<FlushTotals> flushOutbox(const Environment& env, const Config& config, bool all,
                                const SubmitDelivery& deliver,
                                const std::function<void(const FlushLine&)>& report);

// Keeps a copy of `message` for the recipients of `refused` that got a 4xx,
// with `envelope` otherwise; the new id, or nullopt when none got one.
Result<std::optional<std::string>> keepDeferredRecipients(
    const Environment& env, OutboxEnvelope envelope, std::string_view message,
    const std::vector<RecipientRefusal>& refused);

// The notice to `item`'s sender that it could not be delivered, from the
// configured sender, with its recipients, the last error and the message's
// header. A sender that is the bounce address naming the message (VERP) is
// the bounce mailbox: the notice then goes to the configured sender.
std::string undeliveredNotice(const Environment& env, const Config& config, const OutboxItem& item,
                              std::string_view message, std::string_view error);

}  // namespace postwick
