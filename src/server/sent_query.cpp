#include "server/sent_query.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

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

}  // namespace

Result<std::optional<SentQuery>> parseSentQuery(const httplib::Request& request,
                                                std::size_t defaultLimit) {
  if (!request.has_param("limit") && !request.has_param("before") && !request.has_param("q")) {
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
  return query;
}

void SentSelection::offer(SentEntry& entry) {
  if (reachedBefore_) return;
  if (query_.before && entry.TrackingToken == *query_.before) {
    reachedBefore_ = true;
    return;
  }
  if (!holds(entry, query_.text)) return;
  kept_.push_back(std::move(entry));
  if (kept_.size() > query_.limit) kept_.pop_front();
}

std::vector<SentEntry> SentSelection::take() {
  return {std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end())};
}

}  // namespace postwick
