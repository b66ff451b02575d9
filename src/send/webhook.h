// The delivery webhook: a small JSON notice posted after a message was accepted.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/environment.h"

namespace postwick {

// The notice's body; every key is always written, in this order.
struct webhookPayload {
  std::string Event;  // "email.sent"
  std::string Token;  // the send's tracking token
  std::vector<std::string> To;
  std::string Subject;
  std::string Timestamp;  // the Timestamp of the send's record
  std::string Status;     // "sent"
};

// The number of attempts sendWebhook makes; callers record it as
// WebhookAttempts whatever the number actually made.
constexpr int kWebhookAttempts = 3;

// How sendWebhook pauses between attempts; tests pass one that does not sleep.
using WebhookWait = std::function<void(std::chrono::seconds)>;

// Sleeps the calling thread: the wait of real calls.
void sleepWait(std::chrono::seconds pause);

// The payload as compact JSON with HTML-safe escapes.
std::string encodeWebhookPayload(const webhookPayload& payload);

// Posts the payload (through env's proxies) as application/json to `url`, at
// most kWebhookAttempts times with a 10 s limit each (POSTWICK_TEST_WEBHOOK_TIMEOUT_S
// seconds in a test build), waiting 1 s before the second attempt and 2 s
// before the third. "sent" once an attempt gets a 2xx answer, else "failed"
// (an address that does not parse fails every attempt without a request).
// Causes of failed attempts are not kept. Encoding cannot fail (invalid UTF-8 is
// replaced), so the outcome "marshal error" of a failed encoding never arises.
std::string sendWebhook(const Environment& env, const std::string& url,
                        const webhookPayload& payload, const WebhookWait& wait = sleepWait);

}  // namespace postwick
