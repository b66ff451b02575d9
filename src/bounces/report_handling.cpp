/*
 * Turns a message's bytes into verdict lines and, outside a dry run, into effects on the records.
 * BounceRun::start opens the seen reports and collects the sent log's tokens. handle then
 * classifies each message, answers NotOurs for a report whose token is not among them, makes lines
 * for its recipients and passes bounces and complaints to applyReport. The report's id is noted
 * last; a report with a noted id still gets its lines, but they are not counted.
 */
#include "bounces/report_handling.h"

#include <algorithm>

#include "bounces/classify_message.h"
#include "records/bounce_effects.h"
#include "records/sent_log.h"

namespace postwick {
namespace {

// "failed" with "5.1.1" is a hard bounce, with "4.2.2" a soft one; with an empty status it stays
// Unknown. "delayed" is tested first and wins whatever the status says.
VerdictLine lineFor(const RecipientStatus& recipient, const std::string& token) {
  VerdictLine line(Verdict::Unknown, recipient.status, recipient.recipient, token);
  if (recipient.action == "delayed") {
    line.verdict = Verdict::Delayed;
  } else if (recipient.action == "failed" && recipient.status.starts_with('5')) {
    line.verdict = Verdict::HardBounce;
  } else if (recipient.action == "failed" && recipient.status.starts_with('4')) {
    line.verdict = Verdict::SoftBounce;
  }
  return line;
}

// The lines of a report tied to one of our records; none for the recipients
// it says were delivered, relayed or expanded.
std::vector<VerdictLine> reportLines(const Classification& c) {
  std::vector<VerdictLine> lines;
  if (c.kind == MessageKind::Complaint) {
    lines.emplace_back(Verdict::Complaint, "", c.complainant, c.token);
    return lines;
  }
  for (const RecipientStatus& recipient : c.recipients) {
    if (recipient.action == "delivered" || recipient.action == "relayed" ||
        recipient.action == "expanded") {
      continue;
    }
    // If no recipient gets a line, handle reports the message as Unknown.
    if (recipient.recipient.empty()) continue;
    lines.push_back(lineFor(recipient, c.token));
  }
  return lines;
}

// handle and isBounceOrComplaint share this test, so what is counted and what counts as a bounce
// or complaint stay in step.
bool takesEffect(Verdict verdict) {
  return verdict == Verdict::HardBounce || verdict == Verdict::SoftBounce ||
         verdict == Verdict::Complaint;
}

// Call it only for lines that pass takesEffect: whatever is neither a complaint nor a hard bounce
// comes out as a soft bounce here.
ReportOutcome outcomeOf(const VerdictLine& line, const Classification& c) {
  ReportOutcome outcome;
  outcome.token = line.token;
  outcome.recipient = line.recipient;
  if (line.verdict == Verdict::Complaint) {
    outcome.effect = ReportEffect::Complaint;
    return outcome;
  }
  outcome.effect =
      line.verdict == Verdict::HardBounce ? ReportEffect::HardBounce : ReportEffect::SoftBounce;
  outcome.status = line.status;
  // A VerdictLine carries no reason, so it is looked up again by the recipient's address.
  for (const RecipientStatus& recipient : c.recipients) {
    if (recipient.recipient == line.recipient) outcome.reason = recipient.reason;
  }
  return outcome;
}

}  // namespace

bool isClassified(const HandledMessage& message) {
  return std::any_of(message.lines.begin(), message.lines.end(), [](const VerdictLine& line) {
    return line.verdict != Verdict::NotOurs && line.verdict != Verdict::Unknown;
  });
}

bool isBounceOrComplaint(const HandledMessage& message) {
  return std::any_of(message.lines.begin(), message.lines.end(),
                     [](const VerdictLine& line) { return takesEffect(line.verdict); });
}

// The run keeps a reference to `env`, which must outlive it. It also owns the opened seen reports,
// and with them the lock that a run other than a dry one takes.
Result<BounceRun> BounceRun::start(const Environment& env, std::string separator, bool dryRun) {
  auto seen = SeenReports::open(env, dryRun);
  if (!seen) return fail(seen.error());
  BounceRun run(env, std::move(separator), dryRun, std::move(*seen));
  auto read = forEachSentEntry(env.sentLog, [&](SentEntry& entry) {
    if (!entry.TrackingToken.empty()) run.tokens_.insert(std::move(entry.TrackingToken));
  });
  if (!read) return fail(read.error().wrap("reading the sent log"));
  return run;
}

Result<HandledMessage> BounceRun::handle(std::string source, std::string_view bytes) {
  HandledMessage handled;
  handled.source = std::move(source);
  const Classification c = classifyMessage(bytes, separator_);
  const bool ours = !c.token.empty() && tokens_.contains(c.token);
  switch (c.kind) {
    case MessageKind::AutoReply:
      handled.lines.emplace_back(Verdict::AutoReply);
      return handled;
    case MessageKind::Other:
      handled.lines.emplace_back(Verdict::NotOurs);
      return handled;
    case MessageKind::Unknown:
      // Without a token nothing tells whose message it is, so it stays Unknown, as it does with a
      // token from the log. A token that is not in the log makes it NotOurs.
      handled.lines.emplace_back(ours || c.token.empty() ? Verdict::Unknown : Verdict::NotOurs);
      return handled;
    case MessageKind::Report:
    case MessageKind::Complaint:
      break;
  }
  if (!ours) {
    handled.lines.emplace_back(Verdict::NotOurs);
    return handled;
  }
  handled.lines = reportLines(c);
  if (handled.lines.empty()) {
    handled.lines.emplace_back(Verdict::Unknown);
    return handled;
  }
  // Asked once before the loop, so that all recipients of a new report count, not just the first.
  const bool repeat = seen_.contains(c.reportId);
  bool applied = false;
  for (VerdictLine& line : handled.lines) {
    if (!takesEffect(line.verdict) || repeat) continue;
    // Set before the dry-run test, so that a dry run shows what would have counted.
    line.counted = true;
    if (dryRun_) continue;
    auto done = applyReport(env_, outcomeOf(line, c));
    if (!done) return fail(done.error());
    applied = true;
  }
  // A failed applyReport returns before this point, so its report is not noted as seen. A report
  // with only delayed notices applies nothing and is not noted either.
  if (applied) {
    if (auto noted = seen_.add(c.reportId); !noted) return fail(noted.error());
  }
  return handled;
}

}  // namespace postwick
