#include "server/service_batches.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/threads.h"
#include "batch/batch_lock.h"

namespace postwick {
namespace {

constexpr std::string_view kStoppedFromThePage = "stopped from the page";

void removeFolder(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ignored;  // what cannot be removed stays; nothing depends on it
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::string_view batchStateName(BatchState state) {
  switch (state) {
    case BatchState::Running:
      return "running";
    case BatchState::Stopped:
      return "stopped";
    case BatchState::Done:
      break;
  }
  return "done";
}

std::string figuresJson(const BatchFigures& figures) {
  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("id");
  writer.value(figures.id);
  writer.key("state");
  writer.value(batchStateName(figures.state));
  for (auto [key, count] :
       {std::pair{"rows", figures.rows}, std::pair{"sent", figures.sent},
        std::pair{"failed", figures.failed}, std::pair{"deferred", figures.deferred},
        std::pair{"skipped", figures.skipped}, std::pair{"suppressed", figures.suppressed},
        std::pair{"already_reached", figures.alreadyReached}}) {
    writer.key(key);
    writer.value(static_cast<std::int64_t>(count));
  }
  if (!figures.stop.empty()) {
    writer.key("stopped");
    writer.value(figures.stop);
  }
  writer.endObject();
  return writer.text();
}

ServiceBatches::~ServiceBatches() {
  close("the service stopped");
}

void ServiceBatches::close(std::string_view reason) {
  {
    std::lock_guard lock(mu_);
    if (!stopAsked_) stopReason_ = reason;
    stopAsked_ = true;
    shuttingDown_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status ServiceBatches::start(std::unique_ptr<ServiceBatchJob>& job,
                             const std::function<Status(ServiceBatchJob&)>& keep) {
  std::lock_guard lock(mu_);
  if (shuttingDown_) return fail("the service is stopping");
  if (figures_.state == BatchState::Running)
    return fail("a batch is already running: " + figures_.id);
  auto taken = lockBatch(env_, job->digest);
  if (!taken) return fail(taken.error());
  // The thread of the last batch has ended its work: it only had to return.
  if (thread_.joinable()) thread_.join();
  if (Status kept = keep(*job); !kept) {
    // The last batch's files, where it had the same folder, may be gone.
    if (job_ && job_->dir == job->dir) job_.reset();
    removeFolder(job->dir);
    return kept;
  }
  if (job_ && job_->dir != job->dir) removeFolder(job_->dir);
  lock_ = std::move(*taken);
  job_ = std::move(job);
  const std::uint64_t version = figures_.version;
  figures_ = BatchFigures{};
  earlierSent_ = 0;
  figures_.id = job_->plan.id;
  figures_.version = version + 1;
  figures_.state = BatchState::Stopped;
  return launch();
}

Status ServiceBatches::launch() {
  // The thread waits for mu_, held here, before it looks at anything.
  auto started = startThread([this] { run(); });
  if (!started) {
    lock_.reset();
    figures_.stop = started.error().message();
    ++figures_.version;
    changed_.notify_all();
    return fail(started.error());
  }
  thread_ = std::move(*started);
  figures_.state = BatchState::Running;
  figures_.stop.clear();
  stopAsked_ = false;
  changed_.notify_all();
  return {};
}

std::optional<BatchFigures> ServiceBatches::figures(std::string_view id) const {
  std::lock_guard lock(mu_);
  if (!job_ || figures_.id != id) return std::nullopt;
  return figures_;
}

std::optional<BatchFigures> ServiceBatches::nextFigures(std::string_view id, std::uint64_t seen,
                                                        std::chrono::milliseconds wait) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, wait,
                    [&] { return shuttingDown_ || figures_.id != id || figures_.version > seen; });
  if (shuttingDown_ || !job_ || figures_.id != id) return std::nullopt;
  return figures_;
}

bool ServiceBatches::stop(std::string_view id) {
  std::lock_guard lock(mu_);
  if (figures_.id != id || figures_.state != BatchState::Running) return false;
  stopAsked_ = true;
  stopReason_ = kStoppedFromThePage;
  return true;
}

Status ServiceBatches::resume(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!job_ || figures_.id != id) return fail("no batch " + std::string(id));
  if (figures_.state != BatchState::Stopped) {
    return fail(fmt::format("batch {} is {}", id, batchStateName(figures_.state)));
  }
  auto taken = lockBatch(env_, job_->digest);
  if (!taken) return fail(taken.error());
  if (thread_.joinable()) thread_.join();
  BatchPlan& plan = job_->plan;
  const std::string wanted = plan.id;
  // Resuming skips whoever another batch reached meanwhile as well.
  const GenerationChoice choice{.resume = true, .guardHours = job_->settings.BatchGuardHours};
  if (auto chosen = chooseGeneration(env_, job_->digest, choice, plan); !chosen) {
    return fail(chosen.error());
  }
  // A newer generation begun elsewhere is another batch.
  if (plan.id != wanted) {
    plan.id = wanted;
    return fail("batch " + wanted + " was sent again since: start it from the list");
  }
  lock_ = std::move(*taken);
  earlierSent_ = figures_.sent;
  ++figures_.version;
  return launch();
}

void ServiceBatches::shutdown() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
  }
  changed_.notify_all();
}

void ServiceBatches::update(const BatchTotals& totals) {
  figures_.rows = totals.rows;
  figures_.sent = earlierSent_ + totals.sent;
  figures_.failed = totals.failed;
  figures_.deferred = totals.deferred;
  figures_.skipped = totals.invalid + totals.duplicates;
  figures_.alreadyReached =
      totals.alreadySent > earlierSent_ ? totals.alreadySent - earlierSent_ : 0;
  figures_.suppressed = totals.suppressed;
  ++figures_.version;
}

void ServiceBatches::run() {
  const ServiceBatchJob& job = *job_;  // replaced only once this thread has ended
  BatchHooks hooks;
  hooks.started = [&](const BatchTotals& totals) {
    std::lock_guard lock(mu_);
    update(totals);
    changed_.notify_all();
    return true;
  };
  hooks.row = [&](const BatchRow&, const BatchTotals& totals) {
    std::lock_guard lock(mu_);
    update(totals);
    changed_.notify_all();
  };
  hooks.stopping = [&]() -> std::string {
    std::lock_guard lock(mu_);
    return stopAsked_ ? stopReason_ : "";
  };
  auto totals = runBatch(env_, job.settings, job.plan, hooks);

  std::lock_guard lock(mu_);
  if (totals) update(*totals);
  const bool finished = totals && totals->stop.empty();
  figures_.state = finished ? BatchState::Done : BatchState::Stopped;
  figures_.stop = totals ? totals->stop : totals.error().message();
  ++figures_.version;
  lock_.reset();
  if (finished) removeFolder(job.dir);
  changed_.notify_all();
}

}  // namespace postwick
