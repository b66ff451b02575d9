// The batch that the service sends from its page: one at a time, on the batch
// road the command line takes (batch/batch_send.h), in a thread of its own, so
// that closing the page does not stop it. While it runs it holds the batch's
// lock (batch/batch_lock.h); its list and attachments stay in its folder under
// <state dir>/batches/ until it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"
#include "batch/batch_send.h"
#include "config/config.h"

namespace postwick {

enum class BatchState { Running, Stopped, Done };

// "running", "stopped" or "done", as the figures' JSON names the state.
std::string_view batchStateName(BatchState state);

// What the page shows of a batch.
struct BatchFigures {
  std::string id;
  BatchState state = BatchState::Done;  // no batch yet counts as none running
  std::size_t rows = 0;
  std::size_t sent = 0;  // by every run of the batch, stops and resumes included
  std::size_t failed = 0;
  std::size_t deferred = 0;
  std::size_t skipped = 0;  // invalid or duplicate
  std::size_t suppressed = 0;
  // Skipped as reached before: by other batches, or by a run of this one that
  // the service did not watch (before it was restarted).
  std::size_t alreadyReached = 0;
  std::string stop;           // why it stopped before its end; empty otherwise
  std::uint64_t version = 0;  // grows with every change
};

// {"id","state","rows","sent","failed","deferred","skipped","suppressed",
// "already_reached"}, and "stopped" with the reason when there is one.
std::string figuresJson(const BatchFigures& figures);

// A batch ready to go, with what it owns.
struct ServiceBatchJob {
  Config settings;
  std::string digest;
  std::string list;  // the list's text; Plan.List views it
  BatchPlan plan;
  // Its folder: the list and the attachments, whose paths Plan.Common.Files
  // name. Removed with everything in it when the batch is done or replaced.
  std::string dir;
};

class ServiceBatches {
 public:
  explicit ServiceBatches(Environment env) : env_(std::move(env)) {}
  // Stops a running batch after the message in flight and waits for it.
  ~ServiceBatches();
  ServiceBatches(const ServiceBatches&) = delete;
  ServiceBatches& operator=(const ServiceBatches&) = delete;

  // Starts `job`, which replaces the last batch when that one is not running.
  // When its thread cannot start (isThreadStartFailure) the job is kept as
  // a stopped batch, which can be resumed.
  // `keep` runs once no batch is running and the job's lock is taken: it
  // chooses the generation from the sent log (no other run can add to it
  // now) and stores the files, which then cannot be those of a batch being
  // sent. Fails, leaving `job` to its caller, when a batch is running, its
  // lock is held elsewhere or `keep` fails.
  Status start(std::unique_ptr<ServiceBatchJob>& job,
               const std::function<Status(ServiceBatchJob&)>& keep);

  // The figures of `id`: the running or last batch; nullopt for any other.
  std::optional<BatchFigures> figures(std::string_view id) const;

  // The figures of `id` once their Version passes `seen`, or after `wait`
  // (the same figures then); nullopt for an unknown id or once the service
  // is shutting down.
  std::optional<BatchFigures> nextFigures(std::string_view id, std::uint64_t seen,
                                          std::chrono::milliseconds wait) const;

  // Asks the running batch `id` to stop after the message in flight. False
  // when it is not running.
  bool stop(std::string_view id);

  // Sends the rest of the stopped batch `id`: whoever it reached is skipped.
  // The error says why it cannot: unknown, not stopped, or locked elsewhere.
  Status resume(std::string_view id);

  // Wakes every waiter of nextFigures, for good.
  void shutdown();

  // shutdown(), then stops a running batch after the message in flight, as
  // stop() does but for `reason` (it stays resumable), and waits for it.
  void close(std::string_view reason);

 private:
  Status launch();  // under mu_, with the job and its figures set
  void run();
  void update(const BatchTotals& totals);  // under mu_

  Environment env_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::unique_ptr<ServiceBatchJob> job_;  // the running or last batch
  BatchFigures figures_;
  // What the batch's earlier runs sent: a resumed run finds those addresses
  // already reached.
  std::size_t earlierSent_ = 0;
  UniqueFd lock_;  // the batch's lock, while it runs
  bool stopAsked_ = false;
  std::string stopReason_;  // why, once stopAsked_
  bool shuttingDown_ = false;
  std::thread thread_;
};

}  // namespace postwick
