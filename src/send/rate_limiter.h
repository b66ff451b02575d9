// The per-sender send limiter: at most `limit` admitted sends per key within a
// one-hour window. It lives in memory only; the process holds one in a
// RateLimiterSlot (the send command's run, or the HTTP service, whose request
// threads all share it).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace postwick {

using SteadyTime = std::chrono::steady_clock::time_point;
// Where the limiter reads the time; tests inject a fake to replay timelines.
using SteadyClock = std::function<SteadyTime()>;

// The span of time the limit counts sends over.
constexpr std::chrono::seconds kRateWindow{std::chrono::hours(1)};

struct RateLimiter {
  // Guards `sends` and `lastClean`; `limit`, `window`, `cleanup` and `now` never
  // change after creation.
  std::mutex mu;
  // Admitted send times per key, oldest first. Invariant: never more than
  // `limit` entries, and a key is never left with an empty list by a sweep.
  std::map<std::string, std::deque<SteadyTime>, std::less<>> sends;
  int limit = 0;  // 0 or less: no limit
  std::chrono::seconds window{kRateWindow};
  std::chrono::seconds cleanup{std::chrono::minutes(30)};
  // When the last sweep ran; empty until the first one. A steady clock's epoch
  // may be recent, so "never" cannot be modelled as the epoch.
  std::optional<SteadyTime> lastClean;
  SteadyClock now;
};

// A limiter with no recorded sends that has never swept.
std::unique_ptr<RateLimiter> NewRateLimiter(int limit,
                                            SteadyClock clock = std::chrono::steady_clock::now);

// Where an owner keeps its one limiter until the first send needs it.
struct RateLimiterSlot {
  std::once_flag once;
  std::unique_ptr<RateLimiter> limiter;
};

// The slot's limiter, created on the first call from that call's
// configuration (max_sends_per_hour, or 100 when it is 0). Later calls from any
// thread get the same limiter and their configuration is ignored.
RateLimiter& getRateLimiter(RateLimiterSlot& slot, const Config& config);

// "apikey:<api_key>" when the configuration has an API key, else "from:<from>".
std::string rateLimitKey(const Config& config);

// Admits and records one send for `key`, or refuses with "rate limit exceeded:
// <limit> sends/hour (try again in <wait>)". A refusal changes nothing. Times
// leave the window only through the sweep, which runs at most once per
// `cleanup`, so a refusal's wait can be zero or negative.
Status Allow(RateLimiter& limiter, std::string_view key);

// Whether `error` is Allow's refusal, not a failure to count the sends.
bool isLimitRefusal(const Error& error);

// How long ago each send of `key` that the limiter counts was admitted.
std::vector<std::chrono::seconds> admittedAges(RateLimiter& limiter, std::string_view key);

// How long until Allow admits a send of `key`: 0 when it would now (always
// without a limit).
std::chrono::seconds admissionWait(RateLimiter& limiter, std::string_view key);

// Counts `times`, sends of `key` admitted before this limiter existed (by
// other runs), as if it had admitted them: of those still within the window,
// the newest `limit`. Nothing for a limiter without a limit.
void seedRateLimiter(RateLimiter& limiter, std::string_view key, std::vector<SteadyTime> times);

// Whole seconds as "45s", "1m5s", "5m0s", "1h0m0s", "-2m10s".
std::string formatWait(std::chrono::seconds wait);

}  // namespace postwick
