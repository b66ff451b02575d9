// When a batch tries a deferred message again: after about 1 s, 5 s, 25 s,
// then every 2 minutes, each wait spread by up to a fifth either way so that
// the connections of a batch (and of other batches) do not come back at
// once. A test build may shorten the unit of 1 s (POSTWICK_TEST_RETRY_MS).
#pragma once

#include <chrono>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

// The wait before retry number `retry` (from 1); `jitter` is from 0 to 1.
std::chrono::milliseconds retryWait(const Environment& env, int retry, double jitter);

// "90s", "10m", "1h" or "0" (a whole number and its unit; 0 needs none).
Result<std::chrono::seconds> parseDuration(std::string_view text);

}  // namespace postwick
