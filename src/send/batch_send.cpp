#include "send/batch_send.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "records/sent_journal.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "send/batch_id.h"
#include "send/batch_workers.h"
#include "send/message_tracking.h"
#include "send/rate_limit_seed.h"
#include "send/rate_limiter.h"
#include "templates/template_engine.h"

namespace postwick {
namespace {

// The row's variables: its columns over the plan's.
std::map<std::string, std::string> rowVars(const BatchPlan& plan,
                                           const std::map<std::string, std::string>& row) {
  std::map<std::string, std::string> vars = plan.Vars;
  for (const auto& [name, value] : row) vars[name] = value;
  return vars;
}

// A "track" column's refusal: no, false or 0, in any letter case.
bool declinesTracking(std::string_view value) {
  value = trimSpace(value);
  return equalFoldAscii(value, "no") || equalFoldAscii(value, "false") || value == "0";
}

// The variables of a row whose columns are all empty: every name a row has.
std::map<std::string, std::string> namesOfEveryRow(const BatchPlan& plan,
                                                   const RecipientList& list) {
  std::map<std::string, std::string> empty;
  for (const std::string& column : list.columns()) empty[column];
  // What the batch itself gives every row.
  if (plan.Common.ListUnsubscribe) empty["unsubscribe_url"];
  return rowVars(plan, empty);
}

}  // namespace

Result<BatchHistory> readBatchHistory(const Environment& env, std::string_view digest) {
  BatchHistory history;
  const std::time_t now = env.now();
  // The entries stream by: a long log costs no memory beyond what is kept.
  auto status = forEachSentEntry(env.sentLog, [&](const SentEntry& entry) {
    if (auto generation = generationOf(entry.Batch, digest)) {
      history.Newest = std::max(history.Newest, *generation);
      if (entry.Status == "sent") {
        auto& sent = history.SentTo[*generation];
        for (const std::string& to : entry.To) sent.insert(addressKey(to));
      }
    }
    if (auto when = attemptedWithin(entry, now, kRateWindow)) history.LastHour.push_back(*when);
  });
  if (!status) return fail(status.error());
  return history;
}

Result<std::optional<std::string>> firstMissingVariable(const BatchPlan& plan,
                                                        const RecipientList& list) {
  const auto given = namesOfEveryRow(plan, list);
  for (const std::string* text : {&plan.Subject, &plan.Body, &plan.HTML}) {
    auto names = printedNames(*text);
    if (!names) return fail(names.error());
    for (const std::string& name : *names) {
      if (!given.contains(name)) return std::optional<std::string>(name);
    }
  }
  return std::optional<std::string>();
}

Status checkBatchTemplates(const BatchPlan& plan, const RecipientList& list) {
  const auto vars = namesOfEveryRow(plan, list);
  for (const std::string* text : {&plan.Subject, &plan.Body, &plan.HTML}) {
    if (auto rendered = renderTemplate(*text, vars); !rendered) return fail(rendered.error());
  }
  return {};
}

std::optional<std::string> batchTextsProblem(const BatchPlan& plan, const RecipientList& list) {
  if (Status parsed = checkBatchTemplates(plan, list); !parsed) {
    return "Template error: " + parsed.error().message();
  }
  auto missing = firstMissingVariable(plan, list);
  if (!missing) return "Template error: " + missing.error().message();
  if (*missing) {
    return fmt::format("Error: the template uses {{{{.{}}}}}, which no column or --vars gives",
                       **missing);
  }
  return std::nullopt;
}

Status chooseGeneration(const Environment& env, std::string_view digest, bool resume, bool again,
                        BatchPlan& plan) {
  auto history = readBatchHistory(env, digest);
  if (!history) return fail(history.error());
  const int generation = again ? history->Newest + 1 : std::max(1, history->Newest);
  plan.Id = generationId(digest, generation);
  auto sentTo = history->SentTo.find(generation);
  if (sentTo != history->SentTo.end() && !resume) {
    return fail(fmt::format(
        "batch {} was already sent to {} recipients: add --resume to skip them, or --again to "
        "send to everyone again",
        plan.Id, sentTo->second.size()));
  }
  plan.AlreadySent.clear();
  if (sentTo != history->SentTo.end()) plan.AlreadySent = std::move(sentTo->second);
  plan.LastHour = std::move(history->LastHour);
  return {};
}

Result<SendInput> batchInput(const BatchPlan& plan, const RecipientRow& row,
                             const std::string& unsubscribeUrl) {
  SendInput input = plan.Common;
  input.To = {row.Address};
  input.Batch = plan.Id;
  auto vars = rowVars(plan, row.Vars);
  if (input.ListUnsubscribe) vars["unsubscribe_url"] = unsubscribeUrl;
  if (auto track = row.Vars.find("track");
      track != row.Vars.end() && declinesTracking(track->second)) {
    input.NoTrack = true;
  }
  for (auto [text, into] :
       {std::pair{&plan.Subject, &input.Subject}, std::pair{&plan.Body, &input.Body},
        std::pair{&plan.HTML, &input.HTML}}) {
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
  auto suppressed = loadSuppressions(env);
  if (!suppressed) return fail(suppressed.error());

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
      if (isSuppressed(*suppressed, row.Address)) continue;
      if (plan.AlreadySent.contains(addressKey(row.Address))) {
        ++totals.AlreadySent;
      } else {
        ++totals.ToSend;
      }
    }
  }
  if (hooks.started && !hooks.started(totals)) {
    totals.Unsent = totals.ToSend;
    return totals;
  }
  seedWithAttempts(limiter, rateLimitKey(config), plan.LastHour, env.now());

  // Each record goes to the log's journal, folded into the log at the end.
  SentJournal journal(env.sentLog);
  sendBatchRows(env, config, plan, *suppressed, hooks, limiterSlot, journal, totals);
  totals.Unsent = totals.ToSend - totals.Sent - totals.Failed - totals.Deferred;
  if (Status folded = journal.fold(); !folded) totals.FoldError = folded.error().message();
  return totals;
}

}  // namespace postwick
