#include "records/sent_log_group_commit.h"

#include <exception>
#include <thread>
#include <utility>

namespace postwick {

SentLogGroupCommit::SentLogGroupCommit(std::string path, std::chrono::microseconds window)
    : path_(std::move(path)), window_(window) {}

Result<bool> SentLogGroupCommit::update(std::function<bool(SentEntry&)> change) {
  Waiting waiting{.change = {.update = std::move(change), .add = std::nullopt}};
  submit(waiting);
  if (waiting.changed && *waiting.changed && !waiting.written) {
    return std::unexpected(waiting.written.error());
  }
  return waiting.changed;
}

Status SentLogGroupCommit::append(SentEntry entry) {
  Waiting waiting{.change = {.update = nullptr, .add = std::move(entry)}};
  submit(waiting);
  return waiting.written;
}

// The thread that finds no cycle running runs the next one, for every change
// waiting at the end of the window, its own among them; the others wait.
void SentLogGroupCommit::submit(Waiting& waiting) {
  std::unique_lock lock(mutex_);
  queue_.push_back(&waiting);
  while (!waiting.done) {
    if (running_) {
      cycleEnded_.wait(lock);
      continue;
    }
    running_ = true;
    lock.unlock();
    std::this_thread::sleep_for(window_);
    lock.lock();
    std::vector<Waiting*> group = std::exchange(queue_, {});
    lock.unlock();
    runCycleReportingThrows(group);
    lock.lock();
    for (Waiting* member : group) member->done = true;
    running_ = false;
    cycleEnded_.notify_all();
  }
}

// A change or the write that throws must not leave running_ set: every later
// caller would wait for ever. The whole group gets the failure instead.
void SentLogGroupCommit::runCycleReportingThrows(const std::vector<Waiting*>& group) const {
  std::string what;
  try {
    runCycle(group);
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  for (Waiting* member : group) {
    member->changed = fail("changing the sent log: " + what);
    member->written = fail("changing the sent log: " + what);
  }
}

void SentLogGroupCommit::runCycle(const std::vector<Waiting*>& group) const {
  std::vector<SentLogChange> changes;
  changes.reserve(group.size());
  for (Waiting* member : group) changes.push_back(std::move(member->change));
  auto cycle = changeSentLog(path_, changes);
  for (size_t i = 0; i < group.size(); ++i) {
    if (!cycle) {
      group[i]->changed = fail(cycle.error());
      group[i]->written = fail(cycle.error());
    } else {
      group[i]->changed = cycle->changed[i];
      if (cycle->changed[i]) group[i]->written = cycle->written;
    }
  }
}

}  // namespace postwick
