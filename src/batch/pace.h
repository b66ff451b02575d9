// Pacing of a batch: `--pace N/s`, `N/m` or `N/h` spaces messages evenly, a
// window divided by N apart, so that no window of that length ever holds
// more than N and nothing comes in bursts. One Pacer serves every
// connection of a batch.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace postwick {

struct Pace {
  long count = 0;
  std::chrono::seconds window{1};
};

// "N/s", "N/m" or "N/h" with N a whole number from 1 to kMaxPaceCount.
inline constexpr long kMaxPaceCount = 1000000;
Result<Pace> parsePace(std::string_view text);

class Pacer {
 public:
  using Time = std::chrono::steady_clock::time_point;
  explicit Pacer(Pace pace);

  // Reserves the next start and gives its time: `now`, or the window divided
  // by N after the previous start, whichever is later.
  Time reserve(Time now);

 private:
  std::mutex mu_;
  std::chrono::nanoseconds gap_;
  std::optional<Time> last_;
};

}  // namespace postwick
