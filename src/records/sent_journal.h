// The journal of the sent log: "sent.json.journal" beside the log, one record
// a line in compact JSON. A batch send appends each attempt's record to it
// (under the log's lock, one write), which costs the same however long the
// log is, instead of rewriting the whole log per message. Every reader of the
// log reads the journal after it, and every read-change-write cycle of the log
// folds the journal into it and empties it, in the same locked cycle.
//
// A record whose process was killed while writing it is a last line without
// its line end: readers ignore it, and the next append cuts it off. A fold
// that was cut off between replacing the log and emptying the journal leaves
// records in both: those whose tracking token the log already holds are read
// from the log alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/sent_log.h"

namespace postwick {

// The journal of the log at `logPath`.
std::string journalPath(const std::string& logPath);

// The complete records of the journal, in order; none when there is no
// journal. An error when it cannot be read or a complete line is no record.
Result<std::vector<SentEntry>> readJournal(const std::string& logPath);

// The complete records of `text`, the journal at `path`.
Result<std::vector<SentEntry>> decodeJournal(const std::string& path, std::string text);

// Appends `entry` to the journal of the log at `logPath`, taking the log's
// lock. A write that fails leaves the journal as it was.
Status appendJournal(const std::string& logPath, const SentEntry& entry);

// Appends records one at a time and folds them into the log in groups: at
// most once a second, and only once the journal is as large as a quarter of
// the log, so that the folds of a batch cost time in proportion to the
// records they bring however long the log already is; and when asked.
class SentJournal {
 public:
  explicit SentJournal(std::string logPath) : logPath_(std::move(logPath)) {}

  // appendJournal, then a fold when one is due. A failed fold is no error of
  // the append's: the records stay in the journal, where every reader sees
  // them, and go with the next fold.
  Status append(const SentEntry& entry);

  // Folds the journal into the log now.
  Status fold();

 private:
  using Clock = std::chrono::steady_clock;
  std::string logPath_;
  std::size_t logBytes_ = 0;  // the log's size after the last fold
  Clock::time_point lastFold_ = Clock::now();
};

}  // namespace postwick
