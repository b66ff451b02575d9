// The routes a message's recipient reaches: /u/<token> (unsubscribe) and
// /c/<token>/<n> (a tracked link). Both serve the public listener too, so
// they take nothing from the request but the path, set no cookies, and
// redirect only to an address the sent log stores. The unsubscribe page names
// the sender and the recipient's address masked, so that a forwarded link
// tells a stranger little.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "config/config.h"
#include "records/link_tracking.h"
#include "records/sent_event.h"
#include "server/answers.h"
#include "server/endpoints.h"

namespace postwick {
namespace {

// Every text of the unsubscribe pages, in one place so that a translation is
// one more table. Each %s stands for an address as the page shows it.
struct UnsubscribeTexts {
  std::string_view lang;
  std::string_view title;
  std::string_view question;
  std::string_view button;
  std::string_view doneTitle;
  std::string_view done;
  std::string_view from;  // the sender's address
  std::string_view to;    // the recipient's, masked
};

constexpr UnsubscribeTexts kEnglish{
    .lang = "en",
    .title = "Unsubscribe",
    .question = "Stop receiving these messages?",
    .button = "Unsubscribe",
    .doneTitle = "Unsubscribed",
    .done = "You will not receive these messages any more.",
    .from = "Messages from %s",
    .to = "to %s",
};

// The look of the service's own page, light or dark as the reader's system is.
constexpr std::string_view kPageStyle =
    ":root{color-scheme:dark light}"
    "body{margin:0;background:#0a0a0a;color:#e0e0e0;font-family:system-ui,sans-serif}"
    "main{max-width:32rem;margin:3rem auto;padding:0 1rem}"
    "h1{font-size:1.5rem}.who{color:#888;overflow-wrap:anywhere}"
    ".who b{color:#e0e0e0;font-weight:600}"
    "button{background:#3b82f6;border:0;border-radius:6px;color:#fff;font:inherit;"
    "font-weight:600;padding:.75rem 2rem;cursor:pointer}button:hover{background:#2563eb}"
    "button:focus-visible{outline:2px solid #93c5fd;outline-offset:2px}"
    "@media (prefers-color-scheme:light){body{background:#f7f7f8;color:#1a1a1a}"
    ".who{color:#555}.who b{color:#1a1a1a}}";

// The recipient's address as the page shows it: the first letter of the
// local part, then "***", then the domain, so that a forwarded link shows
// whose it is only to whoever knows already.
std::string maskAddress(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0) return "***";
  std::string masked(address.substr(0, 1));
  masked.append("***").append(address.substr(at));
  return masked;
}

// `format`'s %s replaced by the address in bold, escaped.
std::string withAddress(std::string_view format, std::string_view address) {
  std::string text;
  const auto mark = format.find("%s");
  text.append(htmlEscape(format.substr(0, mark)));
  if (mark == std::string_view::npos) return text;
  text.append("<b>").append(htmlEscape(address)).append("</b>");
  text.append(htmlEscape(format.substr(mark + 2)));
  return text;
}

// Who the message was from and to, as one paragraph; empty when neither is known.
std::string whoLine(const UnsubscribeTexts& texts, std::string_view from, std::string_view to) {
  std::string line;
  if (!from.empty()) line.append(withAddress(texts.from, from));
  if (!to.empty()) {
    if (!line.empty()) line.append(" ");
    line.append(withAddress(texts.to, maskAddress(to)));
  }
  return line.empty() ? line : "<p class=\"who\">" + line + "</p>";
}

// The sender of the service's mail, or empty when the configuration cannot
// be read (the page goes without it).
std::string senderAddress(const Environment& env) {
  auto config = loadConfig(env);
  return config ? resolveFromAddress(*config, "") : "";
}

// The unsubscribe page headed `title`, naming the sender and the message's
// first recipient, then `text`, and, with `button`, the form whose POST
// unsubscribes.
void answerUnsubscribePage(httplib::Response& response, const UnsubscribeTexts& texts,
                           std::string_view title, std::string_view text, std::string_view from,
                           std::string_view firstTo, bool button) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"";
  page.append(texts.lang).append("\"><head><meta charset=\"utf-8\">");
  page.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  page.append("<title>").append(htmlEscape(title)).append("</title><style>");
  page.append(kPageStyle).append("</style></head><body><main>");
  page.append("<h1>").append(htmlEscape(title)).append("</h1>");
  page.append(whoLine(texts, from, firstTo));
  page.append("<p>").append(htmlEscape(text)).append("</p>");
  if (button) {
    page.append("<form method=\"post\" action=\"\"><button type=\"submit\">");
    page.append(htmlEscape(texts.button)).append("</button></form>");
  }
  page.append("</main></body></html>\n");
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
  // The index answers without reading the history while it is unchanged.
  const auto firstTo = token.empty() ? std::nullopt : state.sentLogChanges.firstRecipientOf(token);
  if (!firstTo) {
    plainTextError(exchange.response, 404, "not found");
    return;
  }
  if (method != "POST") {
    // Link scanners fetch every address in a message: only the button's POST
    // unsubscribes.
    answerUnsubscribePage(exchange.response, kEnglish, kEnglish.title, kEnglish.question,
                          senderAddress(state.env), *firstTo, true);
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
  answerUnsubscribePage(exchange.response, kEnglish, kEnglish.doneTitle, kEnglish.done,
                        senderAddress(state.env), *firstTo, false);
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
