/*
 * Encodes the delivery notice as JSON and posts it with a bounded number of retries. The request
 * is built once and reused for each attempt, so the receiver may see the same body more than once.
 */
#include "send/webhook.h"

#include <thread>

#include "base/http_client.h"
#include "base/json.h"
#include "base/test_limits.h"

namespace postwick {

void sleepWait(std::chrono::seconds pause) {
  std::this_thread::sleep_for(pause);
}

std::string encodeWebhookPayload(const webhookPayload& p) {
  JsonWriter w(JsonStyle::Compact);
  w.beginObject();
  w.key("event"), w.value(p.Event);
  w.key("token"), w.value(p.Token);
  w.key("to"), w.value(p.To);
  w.key("subject"), w.value(p.Subject);
  w.key("timestamp"), w.value(p.Timestamp);
  w.key("status"), w.value(p.Status);
  w.endObject();
  return std::move(w.text());
}

std::string sendWebhook(const Environment& env, const std::string& url,
                        const webhookPayload& payload, const WebhookWait& wait) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = encodeWebhookPayload(payload);
  request.timeout = std::chrono::seconds(testLimit(env, "POSTWICK_TEST_WEBHOOK_TIMEOUT_S", 10));
  // Only the status code is looked at, so the answer's body is not needed.
  request.keepBody = false;
  for (int attempt = 1; attempt <= kWebhookAttempts; ++attempt) {
    // The pause doubles: 1 << 0 is 1 s before attempt 2, 1 << 1 is 2 s before attempt 3. The guard
    // also keeps the shift count from being negative on attempt 1.
    if (attempt > 1) wait(std::chrono::seconds(1 << (attempt - 2)));
    auto response = httpRequest(env, request);
    if (response && response->status >= 200 && response->status <= 299) return "sent";
  }
  return "failed";
}

}  // namespace postwick
