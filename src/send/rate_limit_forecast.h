// How a batch meets the hourly limit: how many of its messages go at once,
// and how long all of them take when the rest wait for the limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace postwick {

struct LimitForecast {
  std::size_t now = 0;            // messages the limit admits at once
  std::chrono::seconds total{0};  // until the last one may go
};

// For `messages` sends against `limit` per `window` (a limit above 0), the
// sends already counted having been admitted `ages` ago: every send takes the
// earliest slot, a slot being free again one window after its send. The
// time the messages themselves take is not counted.
LimitForecast forecastSends(int limit, std::chrono::seconds window,
                            const std::vector<std::chrono::seconds>& ages, std::size_t messages);

}  // namespace postwick
