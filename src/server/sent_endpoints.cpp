// The history endpoints: /api/sent, the latest entries or a query over the
// whole log, and /api/sent/<token>, one record. They take any method and set no
// cross-origin headers. The plain history comes from the service's cache; a
// query or a record reads the log anew, entry by entry.
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "records/sent_log.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "server/sent_query.h"

namespace postwick {

void handleSentHistory(Exchange& exchange, ServiceState& state) {
  auto query = parseSentQuery(exchange.request, kHistoryWindow);
  if (!query) {
    errorAnswer(exchange.response, query.error().message(), 400);
    return;
  }
  if (!*query) {
    auto log = state.sentLog.current();
    if (!log) {
      plainTextError(exchange.response, 500, log.error().message());
      return;
    }
    jsonTextAnswer(exchange.response, encodeSentEntries((*log)->latest, JsonStyle::Compact));
    return;
  }
  SentSelection selection(std::move(**query));
  if (Status read = forEachSentEntry(state.env.sentLog,
                                     [&selection](SentEntry& entry) { selection.offer(entry); });
      !read) {
    plainTextError(exchange.response, 500, read.error().message());
    return;
  }
  if (!selection.beforeFound()) {
    errorAnswer(
        exchange.response,
        fmt::format("no sent message with token {}", exchange.request.get_param_value("before")),
        404);
    return;
  }
  jsonTextAnswer(exchange.response, encodeSentEntries(selection.take(), JsonStyle::Compact));
}

void handleSentRecord(Exchange& exchange, ServiceState& state) {
  std::string_view token = std::string_view(exchange.request.path).substr(sizeof "/api/sent/" - 1);
  if (token.empty()) {
    errorAnswer(exchange.response, "no token given", 404);
    return;
  }
  std::optional<SentEntry> found;
  if (Status read = forEachSentEntry(state.env.sentLog,
                                     [&](SentEntry& entry) {
                                       if (entry.TrackingToken == token) found = std::move(entry);
                                     });
      !read) {
    plainTextError(exchange.response, 500, read.error().message());
    return;
  }
  if (!found) {
    errorAnswer(exchange.response, fmt::format("no sent message with token {}", token), 404);
    return;
  }
  JsonWriter writer(JsonStyle::Compact);
  writeSentEntry(writer, *found);
  jsonTextAnswer(exchange.response, writer.text());
}

}  // namespace postwick
