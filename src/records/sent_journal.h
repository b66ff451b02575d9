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

// Where a batch send keeps its records: appended one at a time, folded into
// the log at the end. A fold rewrites the whole log and holds it in memory,
// so a batch does not fold while it sends: its cost and memory stay the same
// per message however long the log is. Any other change of the log folds the
// journal meanwhile.
class SentJournal {
 public:
  explicit SentJournal(std::string logPath) : logPath_(std::move(logPath)) {}

  Status append(const SentEntry& entry) { return appendJournal(logPath_, entry); }

  // Folds the journal into the log now.
  Status fold() { return foldSentJournal(logPath_); }

 private:
  std::string logPath_;
};

}  // namespace postwick
