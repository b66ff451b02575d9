/*
 * Turns the wall-clock times of past attempts into admissions on the limiter's own clock.
 * seedFromSentLog takes the stamps from the log's digest, attemptedWithin drops those outside the
 * window, and seedWithAttempts places the rest by age.
 */
#include "send/rate_limit_seed.h"

#include <algorithm>

#include "base/clock.h"
#include "records/sent_history.h"

namespace postwick {

std::optional<std::time_t> attemptedWithin(const SentEntry& entry, std::time_t now,
                                           std::chrono::seconds window) {
  auto when = parseRfc3339(entry.Timestamp);
  // An age equal to the window is already out: of 3600 s, 3599 counts and 3600 does not. A time
  // ahead of `now` has a negative age and stays in.
  if (!when || now - *when >= window.count()) return std::nullopt;
  return *when;
}

void seedWithAttempts(RateLimiter& limiter, std::string_view key,
                      const std::vector<std::time_t>& times, std::time_t now) {
  const SteadyTime steadyNow = limiter.now();
  std::vector<SteadyTime> admitted;
  admitted.reserve(times.size());
  for (std::time_t when : times) {
    // The two clocks share no origin, so only the age carries over.
    admitted.push_back(steadyNow - std::chrono::seconds(std::max<std::time_t>(0, now - when)));
  }
  seedRateLimiter(limiter, key, std::move(admitted));
}

Status seedFromSentLog(const Environment& env, RateLimiter& limiter, std::string_view key) {
  const std::time_t now = env.now();
  std::vector<std::time_t> attempts;
  // The digest keeps the times of the last hour's attempts, so the whole log
  // is not read for them.
  auto view = viewSentLog(env);
  if (!view) return fail(view.error());
  SentEntry attempt;
  for (std::string& stamp : view->recent) {
    attempt.Timestamp = std::move(stamp);
    if (auto when = attemptedWithin(attempt, now, limiter.window)) attempts.push_back(*when);
  }
  seedWithAttempts(limiter, key, attempts, now);
  return {};
}

}  // namespace postwick
