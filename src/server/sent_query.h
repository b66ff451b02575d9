// The history's query: /api/sent?limit=N&before=TOKEN&q=TEXT picks the newest
// `limit` entries that are older than the one with token `before` and hold `q`
// (ASCII case ignored) in a recipient or the subject, oldest first. Filters:
// status=sent|failed, batch=ID, since=DATE and until=DATE (local YYYY-MM-DD,
// both days included).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include <httplib.h>

#include "base/error.h"
#include "records/sent_log.h"

namespace postwick {

constexpr std::size_t kMaxHistoryLimit = 500;

struct SentQuery {
  std::size_t limit = 0;
  std::optional<std::string> before;
  std::string text;  // lower-cased; empty matches every entry
  std::string status;
  std::string batch;
  std::string since;  // YYYY-MM-DD; empty: no bound
  std::string until;
};

// The query of a request, or nullopt when it names none of its parameters
// (the plain history). The error is a limit outside 1 to kMaxHistoryLimit, a
// status other than sent and failed, or a date that is not YYYY-MM-DD.
Result<std::optional<SentQuery>> parseSentQuery(const httplib::Request& request,
                                                std::size_t defaultLimit);

// Takes the log's entries one at a time in file order and keeps what the
// query asks for, so that no more than `limit` entries are held at once.
class SentSelection {
 public:
  explicit SentSelection(SentQuery query) : query_(std::move(query)) {}

  void offer(SentEntry& entry);
  // False when `before` names a token no entry has.
  bool beforeFound() const { return !query_.before || reachedBefore_; }
  std::vector<SentEntry> take();

 private:
  SentQuery query_;
  std::deque<SentEntry> kept_;
  bool reachedBefore_ = false;
};

}  // namespace postwick
