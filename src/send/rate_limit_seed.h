// Seeding a new limiter from the sent log, so that the hourly limit holds
// across runs: every record of the last window (sent or failed, each was an
// attempt some limiter admitted) counts as a send already admitted.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_log.h"
#include "send/rate_limiter.h"

namespace postwick {

// When `entry` was admitted, on the limiter's clock (`steadyNow` read at wall
// time `now`), if that lies within `window` before now; a time ahead of the
// clock counts as now. nullopt for an older or unreadable timestamp.
std::optional<SteadyTime> admittedWithin(const SentEntry& entry, std::time_t now,
                                         SteadyTime steadyNow, std::chrono::seconds window);

// Counts the records of the limiter's window in env's sent log against `key`.
// The error is a log that cannot be read; the limiter is then unchanged.
Status seedFromSentLog(const Environment& env, RateLimiter& limiter, std::string_view key);

}  // namespace postwick
