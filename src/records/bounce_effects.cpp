/*
 * Turns bounce reports and server refusals into lasting effects: an event in the sent log and,
 * where earned, a suppressed address. applyReport first looks for the sent record with the
 * report's token and appends the event, and goes on to suppression only if that record exists.
 * Hard bounces and complaints suppress at once, while soft bounces are collected in a file of
 * their own until enough fall within the time window. Each of the two files is read and written
 * under its own lock.
 */
#include "records/bounce_effects.h"

#include "base/clock.h"
#include "base/files.h"
#include "base/mailbox.h"
#include "base/strings.h"
#include "records/sent_history.h"
#include "records/sent_journal.h"
#include "records/suppression.h"

namespace postwick {

SentEvent reportEvent(const ReportOutcome& outcome, std::string time) {
  SentEvent event;
  event.Token = outcome.token;
  event.Time = std::move(time);
  switch (outcome.effect) {
    case ReportEffect::HardBounce:
      event.Event = kEventBounce;
      break;
    case ReportEffect::SoftBounce:
      event.Event = kEventSoftBounce;
      break;
    case ReportEffect::Complaint:
      event.Event = kEventComplaint;
      // A complaint returns early, so its event carries no status or reason.
      return event;
  }
  event.Status = outcome.status;
  event.Reason = outcome.reason;
  return event;
}

namespace {

// Appends the report's event when a record carries its token; whether one does.
Result<bool> appendReportEvent(const Environment& env, const ReportOutcome& outcome) {
  // Held from the search to the append, so no other holder of this lock can record a complaint in
  // between and make complainedBefore stale.
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return fail(lock.error());
  bool found = false;
  bool complainedBefore = false;
  auto read = forEachSentEntry(env.sentLog, [&](SentEntry& entry) {
    if (entry.TrackingToken != outcome.token) return;
    found = true;
    complainedBefore = !entry.ComplainedAt.empty();
  });
  if (!read) return fail(read.error());
  if (!found) return false;
  SentEvent event = reportEvent(outcome, rfc3339(env.now()));
  // A repeated complaint is still appended as an event, but only the first one sets the count.
  if (event.Event == kEventComplaint && !complainedBefore) event.Complaints = 1;
  if (auto appended = appendSentLinesLocked(env, journalLine(event), Durability::Synced);
      !appended) {
    return fail(appended.error());
  }
  return true;
}

}  // namespace

std::string softBouncesPath(const Environment& env) {
  return joinPath({env.stateDir, "soft_bounces"});
}

Result<std::int64_t> noteSoftBounce(const Environment& env, std::string_view address) {
  const std::string path = softBouncesPath(env);
  auto lock = lockSentLog(path);  // the log's kind of lock, on path + ".lock"
  if (!lock) return fail(lock.error());
  std::string text;
  if (auto read = readFile(path); read) {
    text = std::move(*read);
  } else if (!isNotFound(read.error())) {
    // Only a missing file means an empty history. Going on after another error would replace the
    // stored notes with just the new one.
    return fail(read.error());
  }
  const std::time_t now = env.now();
  const std::time_t since = now - std::time_t{kSoftBounceDays} * 24 * 60 * 60;
  std::string kept;
  // Starts at 1 for the bounce being noted now, which is not in the file yet.
  std::int64_t count = 1;
  for (const std::string& line : split(text, '\n')) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto when = parseRfc3339(std::string_view(line).substr(0, tab));
    // Rewriting the file also prunes it: malformed and expired lines are not copied. A note
    // exactly at the cutoff still counts.
    if (!when || *when < since) continue;
    if (sameMailbox(std::string_view(line).substr(tab + 1), address)) ++count;
    // Notes for other addresses are kept too, though not counted.
    kept.append(line).append("\n");
  }
  kept.append(rfc3339(now)).append("\t").append(mailboxOf(address)).append("\n");
  if (auto made = makeDirs(env.stateDir, 0700); !made) return fail(made.error());
  if (auto written = writeFileAtomic(path, kept, 0600); !written) return fail(written.error());
  return count;
}

Result<bool> suppressForEffect(const Environment& env, std::string_view address,
                               ReportEffect effect) {
  std::string_view reason;
  switch (effect) {
    case ReportEffect::HardBounce:
      reason = kBounced;
      break;
    case ReportEffect::Complaint:
      reason = kComplained;
      break;
    case ReportEffect::SoftBounce: {
      auto count = noteSoftBounce(env, address);
      if (!count) return fail(count.error());
      // Below the limit the bounce stays noted but nothing is suppressed; the one that reaches the
      // limit falls through to suppressAddress.
      if (*count < kSoftBounceLimit) return false;
      reason = kSoftBounced;
      break;
    }
  }
  return suppressAddress(env, address, reason);
}

std::optional<ReportEffect> refusalEffect(const ServerReply& reply) {
  if (reply.recipient.empty()) return std::nullopt;
  if (reply.code >= 500 && reply.code < 600) return ReportEffect::HardBounce;
  // Reply 421 means the server is closing the connection, which says nothing about the recipient.
  // So 550 is a hard bounce, 451 a soft one, and 421 neither.
  if (reply.code >= 400 && reply.code < 500 && reply.code != 421) return ReportEffect::SoftBounce;
  return std::nullopt;
}

Result<ReportApplied> applyReport(const Environment& env, const ReportOutcome& outcome) {
  auto found = appendReportEvent(env, outcome);
  if (!found) return fail(found.error());
  ReportApplied applied{.found = *found};
  // A token that matches no sent record must not suppress anyone.
  if (!applied.found) return applied;
  auto added = suppressForEffect(env, outcome.recipient, outcome.effect);
  if (!added) return fail(added.error());
  applied.suppressed = *added;
  return applied;
}

}  // namespace postwick
