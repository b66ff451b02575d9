// What the reports need of sent.json without reading it: "sent.json.digest"
// beside it, written by every fold (sent_history.h) for the log it writes, or
// rebuilt in one pass when it is missing or describes another file. It names
// the log it describes by its identity (LogStamp), so a log replaced or edited
// since is never taken for the one it describes.
//
// It also marks the journal's first bytes that the log holds: a fold writes
// the digest, then the log, then empties the journal, and one cut off before
// the journal was emptied leaves those bytes to be skipped, not counted twice.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/metrics.h"
#include "records/sent_log.h"

namespace postwick {

// The latest records a digest keeps: the most the service's history shows.
inline constexpr std::size_t kDigestLatest = 50;

// How far back a digest keeps the times of attempts: the sending limit's hour.
inline constexpr std::int64_t kDigestRecentSeconds = 3600;

// What tells one state of a file from another: a file replaced by rename is
// another inode, one changed in place another size or modification time, one
// whose permissions changed (and that may no longer be readable) another mode.
struct LogStamp {
  bool exists = false;
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t mode = 0;

  bool operator==(const LogStamp&) const = default;
};

LogStamp stampOf(const struct stat& status);
// The stamp of the file at `path` now; an empty stamp when it cannot be seen.
LogStamp stampOfPath(const std::string& path);

struct SentLogDigest {
  LogStamp log;  // the sent.json it describes
  // The journal (by device and inode) whose first foldedBytes the log holds.
  std::int64_t journalDevice = 0;
  std::int64_t journalInode = 0;
  std::int64_t foldedBytes = 0;
  std::size_t count = 0;  // records in the log
  Metrics totals;
  std::vector<SentEntry> latest;  // the last kDigestLatest records, oldest first
  std::vector<std::string>
      recent;  // Timestamps of the attempts of the last hour before it was made
};

// sent.json.digest beside the log at `logPath`.
std::string digestPath(const std::string& logPath);

// Gathers a digest from records handed to it in log order.
class DigestBuilder {
 public:
  // `now` is when the digest is made, from which `recent` reaches back.
  explicit DigestBuilder(std::time_t now) : now_(now) {}

  // Takes the record over: the caller is done with it.
  void add(SentEntry&& entry);

  // The digest of the records added; the caller sets its log and journal.
  SentLogDigest take();

 private:
  std::time_t now_;
  SentLogDigest digest_;
  std::size_t oldest_ = 0;  // once `latest` is full: the slot of its oldest record
};

// The digest as its file holds it (compact JSON).
std::string encodeDigest(const SentLogDigest& digest);

// The digest of a file's text; an error when it is none.
Result<SentLogDigest> decodeDigest(const std::string& text);

}  // namespace postwick
