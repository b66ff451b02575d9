#include "server/service_batches.h"

#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "send/batch_lock.h"

namespace postwick {
namespace {

constexpr std::string_view kStoppedFromThePage = "stopped from the page";

void removeFolder(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ignored;  // what cannot be removed stays; nothing depends on it
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::string figuresJson(const BatchFigures& figures) {
  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("id");
  writer.value(figures.Id);
  writer.key("state");
  writer.value(figures.State);
  for (auto [key, count] :
       {std::pair{"rows", figures.Rows}, std::pair{"sent", figures.Sent},
        std::pair{"failed", figures.Failed}, std::pair{"deferred", figures.Deferred},
        std::pair{"skipped", figures.Skipped}, std::pair{"suppressed", figures.Suppressed}}) {
    writer.key(key);
    writer.value(static_cast<std::int64_t>(count));
  }
  if (!figures.Stop.empty()) {
    writer.key("stopped");
    writer.value(figures.Stop);
  }
  writer.endObject();
  return writer.text();
}

ServiceBatches::~ServiceBatches() {
  {
    std::lock_guard lock(mu_);
    stopAsked_ = true;
    shuttingDown_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status ServiceBatches::start(std::unique_ptr<ServiceBatchJob>& job,
                             const std::function<Status(ServiceBatchJob&)>& keep) {
  std::lock_guard lock(mu_);
  if (figures_.State == "running") return fail("a batch is already running: " + figures_.Id);
  auto taken = lockBatch(env_, job->Digest);
  if (!taken) return fail(taken.error());
  // The thread of the last batch has ended its work: it only had to return.
  if (thread_.joinable()) thread_.join();
  if (job_ && job_->Dir != job->Dir) removeFolder(job_->Dir);
  if (Status kept = keep(*job); !kept) {
    // The last batch's files, where it had the same folder, may be gone.
    if (job_ && job_->Dir == job->Dir) job_.reset();
    removeFolder(job->Dir);
    return kept;
  }
  lock_ = std::move(*taken);
  job_ = std::move(job);
  const std::uint64_t version = figures_.Version;
  figures_ = BatchFigures{};
  figures_.Id = job_->Plan.Id;
  figures_.Version = version + 1;
  launch();
  return {};
}

void ServiceBatches::launch() {
  figures_.State = "running";
  figures_.Stop.clear();
  stopAsked_ = false;
  thread_ = std::thread([this] { run(); });
  changed_.notify_all();
}

std::optional<BatchFigures> ServiceBatches::figures(std::string_view id) const {
  std::lock_guard lock(mu_);
  if (!job_ || figures_.Id != id) return std::nullopt;
  return figures_;
}

std::optional<BatchFigures> ServiceBatches::nextFigures(std::string_view id, std::uint64_t seen,
                                                        std::chrono::milliseconds wait) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, wait,
                    [&] { return shuttingDown_ || figures_.Id != id || figures_.Version > seen; });
  if (shuttingDown_ || !job_ || figures_.Id != id) return std::nullopt;
  return figures_;
}

bool ServiceBatches::stop(std::string_view id) {
  std::lock_guard lock(mu_);
  if (figures_.Id != id || figures_.State != "running") return false;
  stopAsked_ = true;
  return true;
}

Status ServiceBatches::resume(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!job_ || figures_.Id != id) return fail("no batch " + std::string(id));
  if (figures_.State != "stopped")
    return fail("batch " + std::string(id) + " is " + figures_.State);
  auto taken = lockBatch(env_, job_->Digest);
  if (!taken) return fail(taken.error());
  if (thread_.joinable()) thread_.join();
  BatchPlan& plan = job_->Plan;
  const std::string wanted = plan.Id;
  if (Status chosen = chooseGeneration(env_, job_->Digest, true, false, plan); !chosen) {
    return fail(chosen.error());
  }
  // A newer generation begun elsewhere is another batch.
  if (plan.Id != wanted) {
    plan.Id = wanted;
    return fail("batch " + wanted + " was sent again since: start it from the list");
  }
  lock_ = std::move(*taken);
  ++figures_.Version;
  launch();
  return {};
}

void ServiceBatches::shutdown() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
  }
  changed_.notify_all();
}

void ServiceBatches::update(const BatchTotals& totals) {
  figures_.Rows = totals.Rows;
  figures_.Sent = totals.Sent;
  figures_.Failed = totals.Failed;
  figures_.Deferred = totals.Deferred;
  figures_.Skipped = totals.Invalid + totals.Duplicates + totals.AlreadySent;
  figures_.Suppressed = totals.Suppressed;
  ++figures_.Version;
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
    return stopAsked_ ? std::string(kStoppedFromThePage) : "";
  };
  auto totals = runBatch(env_, job.Settings, job.Plan, hooks);

  std::lock_guard lock(mu_);
  if (totals) update(*totals);
  const bool finished = totals && totals->Stop.empty();
  figures_.State = finished ? "done" : "stopped";
  figures_.Stop = totals ? totals->Stop : totals.error().message();
  ++figures_.Version;
  lock_.reset();
  if (finished) removeFolder(job.Dir);
  changed_.notify_all();
}

}  // namespace postwick
