#include "send/batch_send.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "records/sent_journal.h"
#include "send/batch_workers.h"
#include "send/rate_limiter.h"
#include "templates/template_engine.h"

namespace postwick {
namespace {

// What the batch takes from the sent log: the addresses this batch has sent to
// (for --resume) and the sends of the last hour (for the limiter).
struct LogFindings {
  std::unordered_set<std::string> alreadySent;
  std::vector<SteadyTime> lastHour;
};

Result<LogFindings> readLog(const Environment& env, const BatchPlan& plan, SteadyTime steadyNow) {
  LogFindings found;
  const std::time_t now = env.now();
  // The entries stream by: a long log costs no memory beyond what is kept.
  auto status = forEachSentEntry(env.sentLog, [&](const SentEntry& entry) {
    if (plan.Resume && entry.Batch == plan.Id && entry.Status == "sent") {
      for (const std::string& to : entry.To) found.alreadySent.insert(addressKey(to));
    }
    auto when = parseRfc3339(entry.Timestamp);
    if (!when || now - *when >= 3600) return;
    // A time ahead of the clock counts as now.
    const std::time_t age = std::max<std::time_t>(0, now - *when);
    found.lastHour.push_back(steadyNow - std::chrono::seconds(age));
  });
  if (!status) return fail(status.error());
  return found;
}

std::map<std::string, std::string> rowVars(const BatchPlan& plan,
                                           const std::map<std::string, std::string>& row) {
  std::map<std::string, std::string> vars = plan.Vars;
  for (const auto& [name, value] : row) vars[name] = value;
  return vars;
}

}  // namespace

Status checkBatchTemplates(const BatchPlan& plan, const RecipientList& list) {
  std::map<std::string, std::string> empty;
  for (const std::string& column : list.columns()) empty[column];
  const auto vars = rowVars(plan, empty);
  for (const std::string* text : {&plan.Subject, &plan.Body, &plan.HTML}) {
    if (auto rendered = renderTemplate(*text, vars); !rendered) return fail(rendered.error());
  }
  return {};
}

Result<SendInput> batchInput(const BatchPlan& plan, const RecipientRow& row) {
  SendInput input = plan.Common;
  input.To = {row.Address};
  input.Batch = plan.Id;
  const auto vars = rowVars(plan, row.Vars);
  for (auto [text, into] : {std::pair{&plan.Subject, &input.Subject},
                            std::pair{&plan.Body, &input.Body}, std::pair{&plan.HTML, &input.HTML}}) {
    auto rendered = renderTemplate(*text, vars);
    if (!rendered) return fail(rendered.error());
    *into = std::move(*rendered);
  }
  return input;
}

Result<std::optional<RecipientRow>> firstValidRow(std::string_view text) {
  auto list = RecipientList::open(text);
  if (!list) return fail(list.error());
  RecipientRow row;
  while (true) {
    auto more = list->next(row);
    if (!more) return fail(more.error());
    if (!*more) return std::optional<RecipientRow>();
    if (row.Check == RowCheck::Valid) return std::optional<RecipientRow>(std::move(row));
  }
}

Result<BatchTotals> runBatch(const Environment& env, const Config& config, const BatchPlan& plan,
                             const BatchHooks& hooks) {
  RateLimiterSlot limiterSlot;
  RateLimiter& limiter = getRateLimiter(limiterSlot, config);
  auto log = readLog(env, plan, limiter.now());
  if (!log) return fail(log.error());

  // The whole list is checked, and counted, before the first message goes.
  BatchTotals totals;
  {
    auto list = RecipientList::open(plan.List);
    if (!list) return fail(list.error());
    RecipientRow row;
    while (true) {
      auto more = list->next(row);
      if (!more) return fail(more.error());
      if (!*more) break;
      ++totals.Rows;
      if (row.Check == RowCheck::Invalid) continue;
      if (row.Check == RowCheck::Duplicate) continue;
      if (log->alreadySent.contains(addressKey(row.Address))) {
        ++totals.AlreadySent;
      } else {
        ++totals.ToSend;
      }
    }
  }
  if (hooks.started) hooks.started(totals);
  seedRateLimiter(limiter, rateLimitKey(config), std::move(log->lastHour));

  // Each record goes to the log's journal, folded into the log at the end.
  SentJournal journal(env.sentLog);
  sendBatchRows(env, config, plan, hooks, log->alreadySent, limiterSlot, journal, totals);
  totals.Unsent = totals.ToSend - totals.Sent - totals.Failed - totals.Deferred;
  if (Status folded = journal.fold(); !folded) totals.FoldError = folded.error().message();
  return totals;
}

}  // namespace postwick
