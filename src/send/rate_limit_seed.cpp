#include "send/rate_limit_seed.h"

#include <algorithm>
#include <vector>

#include "base/clock.h"

namespace postwick {

std::optional<SteadyTime> admittedWithin(const SentEntry& entry, std::time_t now,
                                         SteadyTime steadyNow, std::chrono::seconds window) {
  auto when = parseRfc3339(entry.Timestamp);
  if (!when || now - *when >= window.count()) return std::nullopt;
  const std::time_t age = std::max<std::time_t>(0, now - *when);
  return steadyNow - std::chrono::seconds(age);
}

Status seedFromSentLog(const Environment& env, RateLimiter& limiter, std::string_view key) {
  const std::time_t now = env.now();
  const SteadyTime steadyNow = limiter.now();
  std::vector<SteadyTime> admitted;
  // The entries stream by: only the times of the window are kept.
  auto read = forEachSentEntry(env.sentLog, [&](const SentEntry& entry) {
    if (auto at = admittedWithin(entry, now, steadyNow, limiter.window)) admitted.push_back(*at);
  });
  if (!read) return fail(read.error());
  seedRateLimiter(limiter, key, std::move(admitted));
  return {};
}

}  // namespace postwick
