// The journal of the sent log: "sent.json.journal" beside the log, one change
// a line in compact JSON: a send's whole record, or an event (sent_event.h)
// that changes a record already written. Every change of the history is
// appended here under the log's lock; folding (sent_history.h) carries the
// journal into the log now and then. Readers read both together.
//
// A last line without its line end was being written when its writer was
// killed: readers ignore it, and the next writer sets it aside. So does a
// fold with any complete line that is neither a record nor an event.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_event.h"
#include "records/sent_log.h"

namespace postwick {

using Warn = std::function<void(std::string_view)>;

// The journal of the log at `logPath`, and where its damaged lines are kept.
std::string journalPath(const std::string& logPath);
std::string damagedJournalPath(const std::string& logPath);

// The lines of a journal's text, in order by kind.
struct JournalLines {
  std::vector<SentEntry> records;
  std::vector<SentEvent> events;
  std::vector<std::string> damaged;  // complete lines that are neither, with their line ends
  std::size_t complete = 0;          // the end of the last complete line
};

// The lines of `text` from byte `from` on (the start of a line).
JournalLines parseJournal(std::string_view text, std::size_t from);

// A record or an event as one journal line, line end included.
std::string journalLine(const SentEntry& entry);
std::string journalLine(const SentEvent& event);

// Appends whole `lines` to the journal of `logPath` in one write; the caller
// holds the log's lock. A torn last line is set aside first. With `sync` the
// lines are on disk when it returns. The journal's size after the write; a
// write that fails leaves the journal as it was.
Result<off_t> appendJournalLocked(const std::string& logPath, std::string_view lines, bool sync,
                                  const Warn& warn);

// Appends `text` (lines of the journal that are no change) to the file of
// damaged lines, synced, and tells `warn` how many lines went there.
Status setAsideJournalText(const std::string& logPath, std::string_view text, const Warn& warn);

// How often a batch send folds at most while it sends.
inline constexpr std::chrono::seconds kBatchFoldSpacing{1};

// Where a batch send keeps its records: one journal line each, written without
// waiting for the disk (a killed process loses nothing written; a power loss
// is not covered), folded as every writer folds but at most once in
// kBatchFoldSpacing, so that a small log's fold per message does not slow the
// batch down, and at the end. Not safe for concurrent calls.
class SentJournal {
 public:
  explicit SentJournal(const Environment& env)
      : env_(env), lastFold_(std::chrono::steady_clock::now()) {}

  // A record, or an event on a record it appended before (a webhook's outcome).
  Status append(const SentEntry& entry);
  Status append(const SentEvent& event);

  // Folds the journal into the log now.
  Status fold();

 private:
  Status appendLine(const std::string& line);

  const Environment& env_;
  std::chrono::steady_clock::time_point lastFold_;
};

}  // namespace postwick
