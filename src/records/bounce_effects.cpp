#include "records/bounce_effects.h"

#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "records/suppression.h"

namespace postwick {
namespace {

void addOne(std::int64_t& count) {
  // A count edited up to the largest value stays there rather than overflow.
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
}

bool sentTo(const SentEntry& entry, std::string_view address) {
  return std::any_of(entry.To.begin(), entry.To.end(),
                     [&](const std::string& to) { return sameMailbox(to, address); });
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

std::int64_t recentSoftBounces(const std::vector<SentEntry>& entries, std::string_view address,
                               std::time_t now) {
  const std::time_t since = now - std::time_t{kSoftBounceDays} * 24 * 60 * 60;
  std::int64_t count = 0;
  for (const SentEntry& entry : entries) {
    if (entry.SoftBounceCount <= 0 || !sentTo(entry, address)) continue;
    const auto when = parseRfc3339(entry.SoftBouncedAt);
    if (!when || *when < since) continue;
    count = std::min(count, std::numeric_limits<std::int64_t>::max() - entry.SoftBounceCount) +
            entry.SoftBounceCount;
  }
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
      auto entries = loadSentLog(env);
      if (!entries) return fail(entries.error());
      if (recentSoftBounces(*entries, outcome.recipient, env.now()) >= kSoftBounceLimit) {
        reason = kSoftBounced;
      }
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
