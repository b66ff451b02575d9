// The rows of a batch waiting to be sent, shared by its connections: fresh
// rows come from the list in order, deferred ones come back at the time
// their retry is due. The queue knows the rows that are out (taken, not yet
// settled), since any of them may still come back: it is done only when the
// list is read to its end, nothing waits for a retry and nothing is out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/recipient_list.h"
#include "send/send_road.h"

namespace postwick {

struct BatchJob {
  RecipientRow row;
  // The send made ready for it (token drawn, admitted by the limiter): made
  // once, so that its retries use the same token and count once.
  std::optional<SendOutcome> prepared;
  std::chrono::steady_clock::time_point firstTry;
  int deferrals = 0;
  std::string lastError;  // the reply of the last deferral
};

// How often a wait for a job looks whether it was interrupted.
inline constexpr std::chrono::milliseconds kInterruptCheck{200};

class BatchQueue {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // `next` gives the next fresh job, or nullopt at the end of the list; it is
  // called with the queue's lock held.
  explicit BatchQueue(std::function<std::optional<BatchJob>()> next) : next_(std::move(next)) {}

  // A job that is due now, or nullopt at once.
  std::optional<BatchJob> tryTake();
  // The next job, waiting for one to be due; nullopt when the queue is done
  // or stopped, or when `interrupted`, asked at least every kInterruptCheck
  // while it waits (without the queue's lock), says so.
  std::optional<BatchJob> take(const std::function<bool()>& interrupted = {});
  // A job taken earlier comes back, due at `due`.
  void defer(BatchJob job, Time due);
  // A job taken earlier is settled.
  void done();
  // Hands out nothing more; the jobs waiting for a retry stay unsent.
  void stop();
  bool stopped();
  // Jobs waiting for a retry (after a stop: left unsent).
  std::size_t waiting();

 private:
  std::optional<BatchJob> takeLocked(Time now);

  std::mutex mu_;
  std::condition_variable changed_;
  std::function<std::optional<BatchJob>()> next_;
  std::vector<std::pair<Time, BatchJob>> deferred_;  // by due time, earliest last
  std::size_t out_ = 0;
  bool listDone_ = false;
  bool stopped_ = false;
};

}  // namespace postwick
