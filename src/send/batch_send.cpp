#include "send/batch_send.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "records/sent_journal.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/rate_limiter.h"
#include "send/session_delivery.h"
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

// A "track" column's refusal: no, false or 0, in any letter case.
bool declinesTracking(std::string_view value) {
  value = trimSpace(value);
  return equalFoldAscii(value, "no") || equalFoldAscii(value, "false") || value == "0";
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

Result<SendInput> batchInput(const BatchPlan& plan, const RecipientRow& row,
                             const std::string& unsubscribeUrl) {
  SendInput input = plan.Common;
  input.To = {row.Address};
  input.Batch = plan.Id;
  auto vars = rowVars(plan, row.Vars);
  if (input.ListUnsubscribe) vars["unsubscribe_url"] = unsubscribeUrl;
  if (auto track = row.Vars.find("track"); track != row.Vars.end() && declinesTracking(track->second)) {
    input.NoTrack = true;
  }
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
      if (log->alreadySent.contains(addressKey(row.Address))) {
        ++totals.AlreadySent;
      } else {
        ++totals.ToSend;
      }
    }
  }
  if (hooks.started) hooks.started(totals);
  seedRateLimiter(limiter, rateLimitKey(config), std::move(log->lastHour));

  SessionDelivery delivery(env);
  std::optional<SentEntry> record;
  SendEffects effects = realSendEffects(env);
  effects.deliver = [&delivery](const Config& settings, const SendRequest& request) {
    return delivery.deliver(settings, request);
  };
  // Each record goes to the log's journal, folded into the log at the end.
  SentJournal journal(env.sentLog);
  effects.record = [&journal, &record](SentEntry entry) {
    record = entry;
    return journal.append(entry);
  };

  auto list = RecipientList::open(plan.List);
  if (!list) return fail(list.error());
  RecipientRow row;
  while (totals.Stop.empty()) {
    auto more = list->next(row);
    if (!more) return fail(more.error());
    if (!*more) break;
    BatchRow report{row.Number, row.Address, RowOutcome::Failed, row.Problem, nullptr};
    if (row.Check != RowCheck::Valid) {
      const bool invalid = row.Check == RowCheck::Invalid;
      ++(invalid ? totals.Invalid : totals.Duplicates);
      report.Outcome = invalid ? RowOutcome::Invalid : RowOutcome::Duplicate;
      if (hooks.row) hooks.row(report, totals);
      continue;
    }
    if (isSuppressed(*suppressed, row.Address)) {
      ++totals.Suppressed;
      report.Outcome = RowOutcome::Suppressed;
      report.Error = "suppressed";
      if (hooks.row) hooks.row(report, totals);
      continue;
    }
    if (log->alreadySent.contains(addressKey(row.Address))) continue;

    std::string token, unsubscribe;
    if (plan.Common.ListUnsubscribe) {
      auto drawn = generateTrackingToken(env.random);
      if (!drawn) {
        totals.Stop = drawn.error().message();
        break;
      }
      token = std::move(*drawn);
      unsubscribe = unsubscribeUrl(config, token);
    }
    auto input = batchInput(plan, row, unsubscribe);
    if (input) input->TrackingToken = token;
    if (!input) {
      ++totals.Failed;
      report.Error = input.error().message();
      if (hooks.row) hooks.row(report, totals);
      continue;
    }
    record.reset();
    auto sent = runSend(env, limiterSlot, config, *input, effects);
    if (sent) {
      ++totals.Sent;
      report.Outcome = RowOutcome::Sent;
      report.Record = &sent->Entry;
      // Without its record the message would be sent again by --resume.
      if (sent->RecordError) {
        totals.Stop = fmt::format("the message to {} was sent but not recorded: {}",
                                  row.Address, sent->RecordError->message());
      }
      if (hooks.row) hooks.row(report, totals);
      continue;
    }
    if (sent.error().step == SendStep::Admission || sent.error().step == SendStep::Token) {
      totals.Stop = sent.error().message;  // the row is left unsent
      break;
    }
    ++totals.Failed;
    report.Error = sent.error().message;
    if (record) report.Record = &*record;
    if (sent.error().step == SendStep::Delivery && delivery.mustStop()) {
      totals.Stop = sent.error().message;
    }
    if (hooks.row) hooks.row(report, totals);
  }
  totals.Unsent = totals.ToSend - totals.Sent - totals.Failed;
  if (Status folded = journal.fold(); !folded) totals.FoldError = folded.error().message();
  return totals;
}

}  // namespace postwick
