// The service's reads of the reports' view of the sent log (viewSentLog): one
// view, kept while none of the log, its journal and its digest has changed.
// Every change replaces the log by rename or appends to the journal, which
// moves its identity (LogStamp). The log read stays open: an inode in use is
// not handed to a new file, so an equal inode number is the very file read.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_history.h"

namespace postwick {

class SentLogCache {
 public:
  // Views of env's log, their latest records cut to the last `keep`.
  SentLogCache(const Environment& env, std::size_t keep);

  // The view of the log as it is now: the kept one while its files are
  // unchanged, else a new reading. Errors as viewSentLog's; an error is not
  // kept, so the next call reads again. Safe to call from any thread.
  Result<std::shared_ptr<const SentLogView>> current();

 private:
  struct Stamps {
    LogStamp log, journal, digest;
    bool operator==(const Stamps&) const = default;
  };
  Stamps stampsNow() const;

  const Environment& env_;
  std::size_t keep_;
  std::mutex mutex_;
  Stamps stamps_;                            // guarded by mutex_
  std::optional<OpenedFile> open_;           // the same: the log read
  std::shared_ptr<const SentLogView> kept_;  // the same; none until the first reading
};

}  // namespace postwick
