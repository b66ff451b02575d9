#include "server/sent_query.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"

namespace postwick {
namespace {

bool holds(const SentEntry& entry, const std::string& text) {
  if (text.empty()) return true;
  auto contains = [&text](const std::string& field) {
    return asciiLower(field).find(text) != std::string::npos;
  };
  return contains(entry.Subject) || std::ranges::any_of(entry.To, contains) ||
         std::ranges::any_of(entry.Cc, contains);
}

constexpr std::array kParameters{"limit", "before", "q", "status", "batch", "since", "until"};

bool isDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  return std::ranges::all_of(std::array{0, 1, 2, 3, 5, 6, 8, 9},
                             [&](int i) { return text[i] >= '0' && text[i] <= '9'; });
}

bool matches(const SentEntry& entry, const SentQuery& query) {
  if (!query.status.empty() && entry.Status != query.status) return false;
  if (!query.batch.empty() && entry.Batch != query.batch) return false;
  if (!query.since.empty() || !query.until.empty()) {
    const auto when = parseRfc3339(entry.Timestamp);
    if (!when) return false;
    const std::string date = isoDate(*when);
    if (!query.since.empty() && date < query.since) return false;
    if (!query.until.empty() && date > query.until) return false;
  }
  return holds(entry, query.text);
}

}  // namespace

Result<std::optional<SentQuery>> parseSentQuery(const httplib::Request& request,
                                                std::size_t defaultLimit) {
  if (std::ranges::none_of(kParameters,
                           [&](const char* name) { return request.has_param(name); })) {
    return std::nullopt;
  }
  SentQuery query;
  query.limit = defaultLimit;
  if (request.has_param("limit")) {
    auto limit = parseInteger(request.get_param_value("limit"), 1,
                              static_cast<std::int64_t>(kMaxHistoryLimit));
    if (!limit) {
      return fail(fmt::format("limit must be a whole number from 1 to {}", kMaxHistoryLimit));
    }
    query.limit = static_cast<std::size_t>(*limit);
  }
  // Records made before tracking have no token: an empty `before` names none.
  if (std::string before = request.get_param_value("before"); !before.empty()) {
    query.before = std::move(before);
  }
  query.text = asciiLower(request.get_param_value("q"));
  query.status = request.get_param_value("status");
  if (!query.status.empty() && query.status != "sent" && query.status != "failed") {
    return fail("status must be sent or failed");
  }
  query.batch = request.get_param_value("batch");
  for (auto [name, bound] : {std::pair{"since", &query.since}, std::pair{"until", &query.until}}) {
    *bound = request.get_param_value(name);
    if (!bound->empty() && !isDate(*bound)) {
      return fail(fmt::format("{} must be a date as YYYY-MM-DD", name));
    }
  }
  return query;
}

void SentSelection::offer(SentEntry& entry) {
  if (reachedBefore_) return;
  if (query_.before && entry.TrackingToken == *query_.before) {
    reachedBefore_ = true;
    return;
  }
  if (!matches(entry, query_)) return;
  kept_.push_back(std::move(entry));
  if (kept_.size() > query_.limit) kept_.pop_front();
}

std::vector<SentEntry> SentSelection::take() {
  return {std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end())};
}

}  // namespace postwick
