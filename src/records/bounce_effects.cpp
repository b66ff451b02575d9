#include "records/bounce_effects.h"

#include <limits>

#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "records/suppression.h"

namespace postwick {
namespace {

void addOne(std::int64_t& count) {
  // A count edited up to the largest value stays there rather than overflow.
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
}

}  // namespace

std::function<bool(SentEntry&)> noteReport(const Environment& env, ReportOutcome outcome) {
  return [&env, outcome = std::move(outcome), found = false](SentEntry& entry) mutable {
    if (found || entry.TrackingToken != outcome.token) return false;
    found = true;
    const std::string now = rfc3339(env.now());
    switch (outcome.effect) {
      case ReportEffect::HardBounce:
        addOne(entry.BounceCount);
        entry.BouncedAt = now;
        break;
      case ReportEffect::SoftBounce:
        addOne(entry.SoftBounceCount);
        entry.SoftBouncedAt = now;
        break;
      case ReportEffect::Complaint:
        entry.ComplainedAt = now;
        return true;
    }
    entry.BounceStatus = outcome.status;
    entry.BounceReason = outcome.reason;
    return true;
  };
}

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
    return fail(read.error());
  }
  const std::time_t now = env.now();
  const std::time_t since = now - std::time_t{kSoftBounceDays} * 24 * 60 * 60;
  std::string kept;
  std::int64_t count = 1;
  for (const std::string& line : split(text, '\n')) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto when = parseRfc3339(std::string_view(line).substr(0, tab));
    if (!when || *when < since) continue;
    if (sameMailbox(std::string_view(line).substr(tab + 1), address)) ++count;
    kept.append(line).append("\n");
  }
  kept.append(rfc3339(now)).append("\t").append(mailboxOf(address)).append("\n");
  if (auto made = makeDirs(env.stateDir, 0700); !made) return fail(made.error());
  if (auto written = writeFileAtomic(path, kept, 0600); !written) return fail(written.error());
  return count;
}

Result<ReportApplied> applyReport(const Environment& env, const ReportOutcome& outcome) {
  auto changed = updateSentLog(env, noteReport(env, outcome));
  if (!changed) return fail(changed.error());
  ReportApplied applied{.found = *changed};
  if (!applied.found) return applied;
  std::string_view reason;
  switch (outcome.effect) {
    case ReportEffect::HardBounce:
      reason = kBounced;
      break;
    case ReportEffect::Complaint:
      reason = kComplained;
      break;
    case ReportEffect::SoftBounce: {
      auto count = noteSoftBounce(env, outcome.recipient);
      if (!count) return fail(count.error());
      if (*count >= kSoftBounceLimit) reason = kSoftBounced;
      break;
    }
  }
  if (reason.empty()) return applied;
  auto added = suppressAddress(env, outcome.recipient, reason);
  if (!added) return fail(added.error());
  applied.suppressed = *added;
  return applied;
}

}  // namespace postwick
