// The endpoints over the sent log: metrics, and the open and bounce records.
// They take any method and set no cross-origin headers. The metrics read the
// log without a lock (it is replaced atomically), through the service's cache;
// opens and bounces change it through the service's group commit, in the
// records layer's locked cycle, so concurrent fetches never lose a count.
#include <array>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "records/metrics.h"
#include "records/recipient_events.h"
#include "records/sent_log.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "server/answers.h"
#include "server/endpoints.h"

namespace postwick {
namespace {

// A 1x1 GIF89a picture.
constexpr std::array<unsigned char, 42> kOpenImage = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x00, 0x3B};

// The token after the route's prefix in the decoded path; the router only
// sends paths that start with it.
std::string_view tokenAfter(const httplib::Request& request, std::string_view prefix) {
  return std::string_view(request.path).substr(prefix.size());
}

// The client's answer does not change when the record cannot be written, so
// the failure goes to the service's error stream rather than being lost.
void recordChange(ServiceState& state, std::string_view what, std::string_view token,
                  std::function<bool(SentEntry&)> change) {
  auto changed = state.sentLogChanges.update(std::move(change));
  if (changed) return;
  // The token comes from the request: one with a line break is shown quoted,
  // so that it cannot start a line of its own.
  const std::string shown =
      hasLineBreakOrNul(token) ? fmt::format("{:?}", token) : std::string(token);
  writeErrorLine(state, fmt::format("{} {} {} not recorded: {}", logTimestamp(state.env.now()),
                                    what, shown, changed.error().message()));
}

}  // namespace

void handleOpen(Exchange& exchange, ServiceState& state) {
  std::string_view token = tokenAfter(exchange.request, "/track/open/");
  if (token.empty()) {
    plainTextError(exchange.response, 400, "bad request");
    return;
  }
  // A mail reader gets its image whatever became of the record.
  recordChange(state, "open", token, countOpen(state.env, token));
  exchange.response.status = 200;
  exchange.response.set_content(reinterpret_cast<const char*>(kOpenImage.data()), kOpenImage.size(),
                                "image/gif");
}

void handleBounce(Exchange& exchange, ServiceState& state) {
  std::string_view token = tokenAfter(exchange.request, "/track/bounce/");
  if (token.empty()) {
    plainTextError(exchange.response, 400, "bad request");
    return;
  }
  std::vector<std::string> to;
  recordChange(state, "bounce", token, notingRecipients(countBounce(state.env, token), to));
  // A bounce reporter gets its answer whatever became of the list.
  (void)suppressRecipient(state, to, kBounced);
  jsonTextAnswer(exchange.response, R"({"status":"recorded"})");
}

void handleMetrics(Exchange& exchange, ServiceState& state) {
  auto log = state.sentLog.current();
  if (!log) {
    plainTextError(exchange.response, 500, log.error().message());
    return;
  }
  jsonTextAnswer(exchange.response, metricsJson((*log)->totals));
}

}  // namespace postwick
