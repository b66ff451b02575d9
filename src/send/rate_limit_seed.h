// Seeding a new limiter from the sent log, so that the hourly limit holds
// across runs: every record of the last window (sent or failed, each was an
// attempt some limiter admitted) counts as a send already admitted.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_log.h"
#include "send/rate_limiter.h"

namespace postwick {

// The time of `entry`'s attempt when it lies within `window` before `now`;
// nullopt for an older or unreadable timestamp.
std::optional<std::time_t> attemptedWithin(const SentEntry& entry, std::time_t now,
                                           std::chrono::seconds window);

// Counts attempts made at the wall-clock `times` (read when the clock said
// `now`) against `key`, each at its age on the limiter's clock; a time ahead
// of the clock counts as now.
void seedWithAttempts(RateLimiter& limiter, std::string_view key,
                      const std::vector<std::time_t>& times, std::time_t now);

// Counts the attempts of the limiter's window in env's sent log against `key`.
// The error is a log that cannot be read; the limiter is then unchanged.
Status seedFromSentLog(const Environment& env, RateLimiter& limiter, std::string_view key);

}  // namespace postwick
