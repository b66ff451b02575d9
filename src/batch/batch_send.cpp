/*
 * Decides who a batch still has to reach and carries the run out. The sent log is read into a
 * history, from which a generation is chosen: the caller gets either a hold to put to the user or
 * a plan with its id and the addresses to skip. A run then tallies the whole list against that
 * plan and the suppressions, offers the totals to the started hook, and only then sends the rows,
 * with the journal folded into the log at the end. Rows are matched to records by address key
 * throughout.
 */
#include "batch/batch_send.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"
#include "base/test_limits.h"
#include "batch/batch_id.h"
#include "batch/batch_workers.h"
#include "records/sent_journal.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/rate_limit_forecast.h"
#include "send/rate_limit_seed.h"
#include "send/rate_limiter.h"
#include "send/shared_limit.h"
#include "templates/template_engine.h"

namespace postwick {
namespace {

// The row's variables: its columns over the plan's.
std::map<std::string, std::string> rowVars(const BatchPlan& plan,
                                           const std::map<std::string, std::string>& row) {
  // The plan's values go in first and the row's are written over them, so a column wins even when
  // its cell is empty.
  std::map<std::string, std::string> vars = plan.vars;
  for (const auto& [name, value] : row) vars[name] = value;
  return vars;
}

// A "track" column's refusal: no, false or 0, in any letter case.
bool declinesTracking(std::string_view value) {
  // For example " NO " declines, while an empty cell or "00" does not.
  value = trimSpace(value);
  return equalFoldAscii(value, "no") || equalFoldAscii(value, "false") || value == "0";
}

// The variables of a row whose columns are all empty: every name a row has.
std::map<std::string, std::string> namesOfEveryRow(const BatchPlan& plan,
                                                   const RecipientList& list) {
  std::map<std::string, std::string> empty;
  // Indexing is enough to create the name with an empty value.
  for (const std::string& column : list.columns()) empty[column];
  // What the batch itself gives every row.
  if (plan.common.listUnsubscribe) empty["unsubscribe_url"];
  return rowVars(plan, empty);
}

}  // namespace

Result<BatchHistory> readBatchHistory(const Environment& env, std::string_view digest,
                                      std::chrono::seconds guardWindow) {
  BatchHistory history;
  const std::time_t now = env.now();
  // The entries stream by: a long log costs no memory beyond what is kept.
  auto status = forEachSentEntry(env.sentLog, [&](const SentEntry& entry) {
    if (auto generation = generationOf(entry.Batch, digest)) {
      // An entry of whatever status counts for the newest generation, but only "sent" ones add
      // addresses, so a generation whose messages all failed is still continued rather than passed
      // over.
      history.newest = std::max(history.newest, *generation);
      if (entry.Status == "sent") {
        auto& sent = history.sentTo[*generation];
        for (const std::string& to : entry.To) sent.insert(addressKey(to));
      }
    } else if (!entry.Batch.empty() && entry.Status == "sent" && guardWindow.count() > 0) {
      if (auto when = attemptedWithin(entry, now, guardWindow)) {
        for (const std::string& to : entry.To) {
          OtherBatchSend& newest = history.otherBatches[addressKey(to)];
          // On equal times the entry later in the log wins. An empty batch marks a record just
          // created, as entries without a batch never get here.
          if (newest.batch.empty() || *when >= newest.at) {
            newest = {*when, entry.Batch, entry.Subject};
          }
        }
      }
    }
  });
  if (!status) return fail(status.error());
  return history;
}

Result<std::optional<std::string>> firstMissingVariable(const BatchPlan& plan,
                                                        const RecipientList& list) {
  // Every name a row can have is known from the header, so one look at the texts answers for the
  // whole list. The result is an error for a text that cannot be read, the first name nothing
  // gives, or an empty optional when all are given.
  const auto given = namesOfEveryRow(plan, list);
  for (const std::string* text : {&plan.subject, &plan.body, &plan.html}) {
    auto names = printedNames(*text);
    if (!names) return fail(names.error());
    for (const std::string& name : *names) {
      if (!given.contains(name)) return std::optional<std::string>(name);
    }
  }
  return std::optional<std::string>();
}

bool planSendsNothing(const BatchPlan& plan, std::string_view subject) {
  // The subject comes as an argument, not from the plan, so that a caller can pass an empty one
  // when only the default stands there.
  SendInput texts;
  texts.body = plan.body;
  texts.html = plan.html;
  texts.files = plan.common.files;
  texts.filesError = plan.common.filesError;
  return nothingToSend(subject, texts);
}

Status checkBatchTemplates(const BatchPlan& plan, const RecipientList& list) {
  // Renders with every value empty, so a text that cannot be rendered is found before there is a
  // row to send.
  const auto vars = namesOfEveryRow(plan, list);
  for (const std::string* text : {&plan.subject, &plan.body, &plan.html}) {
    if (auto rendered = renderTemplate(*text, vars); !rendered) return fail(rendered.error());
  }
  return {};
}

Result<std::optional<BatchHold>> chooseGeneration(const Environment& env, std::string_view digest,
                                                  const GenerationChoice& choice, BatchPlan& plan) {
  // A window of zero turns the guard against other batches off: the history then collects none of
  // them. Sending again does this on purpose, and a negative setting is raised to zero.
  const std::chrono::hours window(choice.again ? 0 : std::max(0, choice.guardHours));
  auto history = readBatchHistory(env, digest, window);
  if (!history) return fail(history.error());
  // With a newest generation of 3, sending again makes generation 4, while a plain or resumed run
  // stays with 3. A digest with no records starts at 1.
  const int generation = choice.again ? history->newest + 1 : std::max(1, history->newest);
  plan.id = generationId(digest, generation);
  auto sentTo = history->sentTo.find(generation);
  // Never met when sending again, since a new generation has no records yet.
  if (sentTo != history->sentTo.end() && !choice.resume) {
    return std::optional<BatchHold>(AlreadySentHit{plan.id, sentTo->second.size()});
  }
  std::unordered_set<std::string> alreadySent;
  if (sentTo != history->sentTo.end()) alreadySent = std::move(sentTo->second);
  // The list is read here only when another batch sent something within the window.
  if (!history->otherBatches.empty()) {
    auto list = RecipientList::open(plan.list);
    if (!list) return fail(list.error());
    CrossBatchHit hit;
    std::unordered_set<std::string> counted;
    RecipientRow row;
    while (true) {
      auto more = list->next(row);
      if (!more) return fail(more.error());
      if (!*more) break;
      if (row.check != RowCheck::Valid) continue;
      const std::string key = addressKey(row.address);
      auto other = history->otherBatches.find(key);
      // An address counts once, however many valid rows share its key.
      if (other == history->otherBatches.end() || !counted.insert(key).second) continue;
      ++hit.recipients;
      if (hit.newest.batch.empty() || other->second.at > hit.newest.at) hit.newest = other->second;
      // On a resume, addresses that another batch reached within the window are skipped like those
      // this batch has reached, instead of holding the run.
      if (choice.resume) alreadySent.insert(key);
    }
    if (hit.recipients > 0 && !choice.resume) return std::optional<BatchHold>(std::move(hit));
  }
  plan.alreadySent = std::move(alreadySent);
  return std::optional<BatchHold>();
}

std::string durationText(std::time_t seconds) {
  const auto count = [](std::time_t n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  // Units are cut down, not rounded: 3599 seconds give "59 minutes" and 7199 give "1 hour". A
  // negative span reads "0 seconds".
  seconds = std::max<std::time_t>(0, seconds);
  if (seconds < 60) return count(seconds, "second");
  if (seconds < 3600) return count(seconds / 60, "minute");
  return count(seconds / 3600, "hour");
}

Result<SendInput> batchInput(const BatchPlan& plan, const RecipientRow& row,
                             const std::string& unsubscribeUrl) {
  SendInput input = plan.common;
  input.to = {row.address};
  input.batch = plan.id;
  auto vars = rowVars(plan, row.vars);
  // Set after the row's columns, so that a column of the same name cannot replace the real
  // address.
  if (input.listUnsubscribe) vars["unsubscribe_url"] = unsubscribeUrl;
  // The column can only turn tracking off; any other value leaves what the shared input says.
  if (auto track = row.vars.find("track");
      track != row.vars.end() && declinesTracking(track->second)) {
    input.noTrack = true;
  }
  // The templates are read from the plan and the results written to this message's own copy, so
  // the plan serves every row unchanged.
  for (auto [text, into, kind] : {std::tuple{&plan.subject, &input.subject, TextKind::Plain},
                                  std::tuple{&plan.body, &input.body, TextKind::Plain},
                                  std::tuple{&plan.html, &input.html, TextKind::Html}}) {
    auto rendered = renderTemplate(*text, vars, kind);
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
    // The row may be moved out because the function returns at once and does not read into it
    // again.
    if (row.check == RowCheck::Valid) return std::optional<RecipientRow>(std::move(row));
  }
}

Result<ListTally> tallyBatchList(const BatchPlan& plan, const SuppressedKeys& suppressed,
                                 const std::function<void(const RecipientRow&, RowFate)>& each) {
  auto list = RecipientList::open(plan.list);
  if (!list) return fail(list.error());
  ListTally tally;
  RecipientRow row;
  while (true) {
    auto more = list->next(row);
    if (!more) return fail(more.error());
    if (!*more) break;
    ++tally.rows;
    // Each row gets one fate, the first that fits, so the five counts add up to the rows. A
    // repeated address that is also suppressed counts as a duplicate.
    RowFate fate = RowFate::ToSend;
    if (row.check == RowCheck::Invalid) {
      fate = RowFate::Invalid;
      ++tally.invalid;
    } else if (row.check == RowCheck::Duplicate) {
      fate = RowFate::Duplicate;
      ++tally.duplicates;
    } else if (isSuppressed(suppressed, row.address)) {
      fate = RowFate::Suppressed;
      ++tally.suppressed;
    } else if (plan.alreadySent.contains(addressKey(row.address))) {
      fate = RowFate::AlreadySent;
      ++tally.alreadySent;
    } else {
      ++tally.toSend;
    }
    // The same row object is filled again on the next pass, so a callback that wants to keep it
    // has to copy it.
    if (each) each(row, fate);
  }
  return tally;
}

Result<BatchTotals> runBatch(const Environment& env, const Config& config, const BatchPlan& plan,
                             const BatchHooks& hooks) {
  RateLimiterSlot limiterSlot;
  RateLimiter& limiter = getRateLimiter(limiterSlot, config);
  // Set before the forecast below, which works with this window.
  limiter.window =
      std::chrono::seconds(testLimit(env, "POSTWICK_TEST_RATE_WINDOW_S", limiter.window.count()));
  auto suppressions = loadSuppressions(env);
  if (!suppressions) return fail(suppressions.error());
  const SuppressedKeys suppressed = suppressedKeys(*suppressions);

  // The whole list is checked, and counted, before the first message goes.
  auto tally = tallyBatchList(plan, suppressed);
  if (!tally) return fail(tally.error());
  BatchTotals totals;
  totals.rows = tally->rows;
  totals.alreadySent = tally->alreadySent;
  totals.toSend = tally->toSend;
  totals.hourlyLimit = limiter.limit;
  // What the other runs and processes have sent this hour; a count that
  // cannot be read gives no forecast, and the first send says why.
  if (limiter.limit > 0 && loadShared(env, limiter, rateLimitKey(config))) {
    totals.forecast = forecastSends(limiter.limit, limiter.window,
                                    admittedAges(limiter, rateLimitKey(config)), totals.toSend);
  }
  // The hook sees the totals before the invalid and duplicate counts are filled in. When it
  // declines, nothing has been sent and no journal is opened, so every row to send is unsent.
  if (hooks.started && !hooks.started(totals)) {
    totals.unsent = totals.toSend;
    return totals;
  }

  // Each record goes to the log's journal, folded into the log at the end.
  SentJournal journal(env);
  sendBatchRows(env, config, plan, suppressed, hooks, limiterSlot, journal, totals);
  // Rows that can never be sent count as skipped also when the batch stops
  // before it reaches them, so a stopped batch still ends as a failed one.
  totals.invalid = tally->invalid;
  totals.duplicates = tally->duplicates;
  // With 100 to send, 60 sent, 5 failed and 3 deferred, 32 are unsent.
  totals.unsent = totals.toSend - totals.sent - totals.failed - totals.deferred;
  // The messages have gone out by now, so a failed fold is reported beside the totals and does not
  // replace them with an error.
  if (Status folded = journal.fold(); !folded) totals.foldError = folded.error().message();
  return totals;
}

}  // namespace postwick
