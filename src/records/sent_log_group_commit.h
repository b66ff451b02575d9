// Changes of the sent log from many threads, applied in groups: the changes
// that arrive while a cycle runs wait for the next one, which applies them all
// in one locked read-change-write (changeSentLog). The next cycle begins a
// short gathering window after it may, so that changes arriving together go
// together rather than one alone and the rest after it. Each call returns
// once its change is on disk, or failed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/sent_log.h"

namespace postwick {

class SentLogGroupCommit {
 public:
  SentLogGroupCommit(std::string path, std::chrono::microseconds window);

  // As updateSentLog and appendSentLog, in the next group's cycle. update's
  // error is the log's load failure, or the write's when its change applied.
  Result<bool> update(std::function<bool(SentEntry&)> change);
  Status append(SentEntry entry);

 private:
  struct Waiting {
    SentLogChange change;
    bool done = false;             // guarded by mutex_; the results are set before it
    Result<bool> changed = false;  // whether it changed the log; the load error
    Status written = {};           // the write's outcome when it changed the log
  };

  void submit(Waiting& waiting);
  void runCycleReportingThrows(const std::vector<Waiting*>& group) const;
  void runCycle(const std::vector<Waiting*>& group) const;

  std::string path_;
  std::chrono::microseconds window_;
  std::mutex mutex_;
  std::condition_variable cycleEnded_;
  std::vector<Waiting*> queue_;  // guarded by mutex_
  bool running_ = false;         // guarded by mutex_: a thread gathers or runs a cycle
};

}  // namespace postwick
