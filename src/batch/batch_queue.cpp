/*
 * Hands a batch's jobs to several connections under one mutex. A job taken counts as out until
 * defer or done is called for it, exactly once; without that call, waiting takers would never see
 * the queue as finished. Those calls and stop wake the waiters, who then look again from the
 * start.
 */
#include "batch/batch_queue.h"

#include <algorithm>

namespace postwick {

std::optional<BatchJob> BatchQueue::takeLocked(Time now) {
  if (stopped_) return std::nullopt;
  // A retry that is due goes before fresh rows: it has waited longest.
  if (!deferred_.empty() && deferred_.back().first <= now) {
    BatchJob job = std::move(deferred_.back().second);
    deferred_.pop_back();
    ++out_;
    return job;
  }
  if (!listDone_) {
    if (auto job = next_()) {
      ++out_;
      return job;
    }
    listDone_ = true;
  }
  return std::nullopt;
}

std::optional<BatchJob> BatchQueue::tryTake() {
  std::lock_guard lock(mu_);
  return takeLocked(std::chrono::steady_clock::now());
}

std::optional<BatchJob> BatchQueue::take(const std::function<bool()>& interrupted) {
  std::unique_lock lock(mu_);
  while (true) {
    const Time now = std::chrono::steady_clock::now();
    if (auto job = takeLocked(now)) return job;
    // With a job still out the wait goes on, since that job may yet be deferred.
    if (stopped_ || (deferred_.empty() && out_ == 0)) return std::nullopt;
    Time until = now + kInterruptCheck;
    if (!deferred_.empty()) until = std::min(until, deferred_.back().first);
    if (!interrupted && deferred_.empty()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, interrupted ? until : deferred_.back().first);
    }
    if (interrupted) {
      // The callback runs unlocked so that other connections can go on; the loop then reads the
      // state afresh.
      lock.unlock();
      const bool stop = interrupted();
      lock.lock();
      if (stop) return std::nullopt;
    }
  }
}

void BatchQueue::defer(BatchJob job, Time due) {
  {
    std::lock_guard lock(mu_);
    --out_;
    // Goes in front of equal due times, so that the one queued earlier stays nearer the back and
    // leaves first.
    auto at = std::find_if(deferred_.begin(), deferred_.end(),
                           [&](const auto& waiting) { return waiting.first <= due; });
    deferred_.insert(at, {due, std::move(job)});
  }
  changed_.notify_all();
}

void BatchQueue::done() {
  {
    std::lock_guard lock(mu_);
    --out_;
  }
  changed_.notify_all();
}

void BatchQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool BatchQueue::stopped() {
  std::lock_guard lock(mu_);
  return stopped_;
}

std::size_t BatchQueue::waiting() {
  std::lock_guard lock(mu_);
  return deferred_.size();
}

}  // namespace postwick
