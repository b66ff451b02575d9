// How a batch's messages flow: over how many connections, how many messages
// per connection, at what pace, and how long a deferred row is tried again.
#pragma once

#include <chrono>
#include <optional>

#include "batch/pace.h"

namespace postwick {

inline constexpr int kMaxConnections = 10;
inline constexpr int kMaxPerConnection = 100000;
inline constexpr std::chrono::hours kMaxRetryFor{24};

struct BatchFlow {
  int connections = 1;      // 1 to kMaxConnections
  int perConnection = 100;  // messages before a connection is ended and another opened
  std::optional<Pace> pacing;
  std::chrono::seconds retryFor = std::chrono::minutes(10);  // 0: no retry
  bool waitAtLimit = false;  // wait for the hourly limit rather than stop at it
};

}  // namespace postwick
