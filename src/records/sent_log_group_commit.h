// The service's changes of the sent log from many threads: each is one journal
// line (sent_history.h), and the lines that arrive while one group is written
// wait for the next, which appends them all in one write and one sync under
// the log's lock. The next group begins a short gathering window after it
// may, so that changes arriving together go together. Each call returns once
// its line is on disk, or failed.
//
// Recipients' events are checked against an index of the tokens (token_index.h)
// built when it starts and kept current with the journal's growth, so that an
// unknown token is answered without reading or writing any file. The journal
// is folded as every writer folds it, after a few seconds without changes,
// and by fold().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_event.h"
#include "records/sent_log.h"
#include "records/sent_log_digest.h"
#include "records/token_index.h"

namespace postwick {

// How long the journal must go without a change before the service folds it
// (POSTWICK_TEST_IDLE_FOLD_MS milliseconds in a test build).
inline constexpr std::chrono::milliseconds kIdleBeforeFold{3000};

class SentLogGroupCommit {
 public:
  // Reads the history into the index now (a history that cannot be read is
  // read again at the first event).
  SentLogGroupCommit(const Environment& env, std::chrono::microseconds window);
  ~SentLogGroupCommit();
  SentLogGroupCommit(const SentLogGroupCommit&) = delete;
  SentLogGroupCommit& operator=(const SentLogGroupCommit&) = delete;

  // A send's record, in the next group.
  Status append(SentEntry entry);

  // An event that its writer made whole (a webhook's outcome, on a record it
  // appended before), in the next group.
  Status append(SentEvent event);

  // What became of an event.
  struct Recorded {
    bool known = false;   // a record has the token (and, for a click, the link)
    std::string target;   // a click's link
    std::string address;  // a bounce's or unsubscribe's sole recipient, suppressed
  };

  // An event of kind `kind` (kEventOpen, kEventClick, kEventBounce,
  // kEventUnsubscribe) on `token`, for a click on its link `link`, at env's
  // time. An unknown token is answered at once while the history is unchanged;
  // else the event is one line of the next group. An unsubscribe of a message
  // to several recipients writes nothing. The error is a history that cannot
  // be read or a failure to write.
  Result<Recorded> record(std::string_view kind, std::string_view token, std::size_t link = 0);

  // The first To recipient of the record of `token` (empty when it has none),
  // as the index knows it now; nullopt when no record has the token. Reads the
  // history only when it changed since the index last saw it.
  std::optional<std::string> firstRecipientOf(std::string_view token);

  // Folds the journal now, after the group being written.
  Status fold();

 private:
  struct Waiting {
    std::optional<SentEntry> entry;
    std::optional<SentEvent> event;  // made whole by its writer
    std::string kind;                // an event's for the index to make, when neither
    std::string token;
    std::size_t link = 0;
    bool done = false;  // guarded by mutex_; the results are set before it
    Status written = {};
    Recorded recorded;
  };

  // The files as the index last saw them.
  struct Seen {
    LogStamp log;
    LogStamp journal;
    std::size_t journalRead = 0;  // the journal's bytes in the index
    bool valid = false;
  };

  void submit(Waiting& waiting);
  void runCycleReportingThrows(const std::vector<Waiting*>& group);
  void runCycle(const std::vector<Waiting*>& group);
  bool seenUnchanged() const;  // caller holds indexMutex_
  // Caller holds the log's lock and indexMutex_. The error is the history's
  // that cannot be read, and the index is empty then.
  Status refresh();
  void noteFiles(std::size_t journalRead);  // the same
  void foldWhenIdle(std::stop_token stop);

  const Environment& env_;
  std::chrono::microseconds window_;
  std::chrono::milliseconds idleBeforeFold_;
  std::mutex mutex_;
  std::condition_variable cycleEnded_;
  std::vector<Waiting*> queue_;  // guarded by mutex_
  bool running_ = false;         // guarded by mutex_: a thread gathers or runs a cycle

  std::mutex indexMutex_;  // the index and what it saw, and every write of the journal
  TokenIndex index_;
  Seen seen_;
  std::chrono::steady_clock::time_point lastChange_;  // guarded by indexMutex_
  bool unfolded_ = false;                             // the same: the journal has lines

  std::condition_variable_any idle_;
  std::jthread idleFolder_;  // last: stopped and joined first
};

}  // namespace postwick
