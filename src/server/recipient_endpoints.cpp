// The routes a message's recipient reaches: /u/<token> (unsubscribe) and
// /c/<token>/<n> (a tracked link). Both serve the public listener too, so
// they take nothing from the request but the path, set no cookies, and
// redirect only to an address the sent log stores.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "records/link_tracking.h"
#include "records/sent_event.h"
#include "server/answers.h"
#include "server/endpoints.h"

namespace postwick {
namespace {

constexpr std::string_view kPageHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<title>Unsubscribe</title></head>"
    "<body style=\"font-family:sans-serif;max-width:32rem;margin:3rem auto;padding:0 1rem\">";

// A small page; it holds nothing from the record, so that a token's page tells
// no one whose it is.
void answerUnsubscribePage(httplib::Response& response, std::string_view body) {
  std::string page(kPageHead);
  page.append(body).append("</body></html>\n");
  response.status = 200;
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  response.set_content(page, "text/html; charset=utf-8");
}

}  // namespace

void handleUnsubscribe(Exchange& exchange, ServiceState& state) {
  const httplib::Request& request = exchange.request;
  std::string_view token = std::string_view(request.path).substr(3);
  const std::string& method = request.method;
  if (method != "GET" && method != "HEAD" && method != "POST") {
    exchange.response.set_header("Allow", "GET, HEAD, POST");
    plainTextError(exchange.response, 405, "method not allowed");
    return;
  }
  // The index answers an unknown token without reading any file.
  if (token.empty() || !state.sentLogChanges.knows(token)) {
    plainTextError(exchange.response, 404, "not found");
    return;
  }
  if (method != "POST") {
    // Link scanners fetch every address in a message: only the button's POST
    // unsubscribes.
    answerUnsubscribePage(exchange.response,
                          "<h1>Unsubscribe</h1><p>Stop receiving these messages?</p>"
                          "<form method=\"post\" action=\"\"><button type=\"submit\">"
                          "Unsubscribe</button></form>");
    return;
  }
  // A provider retries a one-click request that fails; it must not be told
  // that an unsubscribe took effect when it did not.
  auto recorded = state.sentLogChanges.record(kEventUnsubscribe, token);
  if (!recorded) {
    writeErrorLine(
        state, fmt::format("{} unsubscribe of {} not recorded: {}", logTimestamp(state.env.now()),
                           token, recorded.error().message()));
    plainTextError(exchange.response, 500, "the unsubscribe could not be recorded");
    return;
  }
  answerUnsubscribePage(
      exchange.response,
      "<h1>Unsubscribed</h1><p>You will not receive these messages any more.</p>");
}

void handleClick(Exchange& exchange, ServiceState& state) {
  std::string token;
  std::size_t n = 0;
  if (!parseClickPath(std::string_view(exchange.request.path).substr(3), token, n)) {
    plainTextError(exchange.response, 404, "not found");
    return;
  }
  auto recorded = state.sentLogChanges.record(kEventClick, token, n);
  if (!recorded) {
    plainTextError(exchange.response, 500, recorded.error().message());
    return;
  }
  const std::string& target = recorded->target;
  if (!recorded->known || target.empty() || hasLineBreakOrNul(target)) {
    plainTextError(exchange.response, 404, "not found");
    return;
  }
  exchange.response.status = 302;
  exchange.response.set_header("Location", target);
  exchange.response.set_header("Cache-Control", "no-store");
}

}  // namespace postwick
