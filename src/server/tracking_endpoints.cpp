// The endpoints over the sent log: metrics, and the open and bounce records.
// They take any method and set no cross-origin headers. The metrics come from
// the service's cache of the reports' view; opens and bounces are checked
// against the service's index of tokens and, for a known token, appended to
// the journal in the next group, so concurrent fetches never lose a count and
// an unknown token touches no file.
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "records/metrics.h"
#include "records/sent_event.h"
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

// The client's answer does not change when the event cannot be written, so
// the failure goes to the service's error stream rather than being lost.
void recordEvent(ServiceState& state, std::string_view kind, std::string_view token) {
  auto recorded = state.sentLogChanges.record(kind, token);
  if (recorded) return;
  // The token comes from the request: one with a line break is shown quoted,
  // so that it cannot start a line of its own.
  const std::string shown =
      hasLineBreakOrNul(token) ? fmt::format("{:?}", token) : std::string(token);
  writeErrorLine(state, fmt::format("{} {} {} not recorded: {}", logTimestamp(state.env.now()),
                                    kind, shown, recorded.error().message()));
}

}  // namespace

void handleOpen(Exchange& exchange, ServiceState& state) {
  std::string_view token = tokenAfter(exchange.request, "/track/open/");
  if (token.empty()) {
    plainTextError(exchange.response, 400, "bad request");
    return;
  }
  // A mail reader gets its image whatever became of the record.
  recordEvent(state, kEventOpen, token);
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
  // A bounce reporter gets its answer whatever became of the record; the
  // event puts a sole recipient on the suppression list as well.
  recordEvent(state, kEventBounce, token);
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
