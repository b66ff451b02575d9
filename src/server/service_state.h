// What the service's handlers share for as long as it runs.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "base/environment.h"
#include "send/rate_limiter.h"

namespace postwick {

struct ServiceState {
  // Resolved once when the service starts.
  Environment env;
  // The one limiter of every send the service makes, on any request thread.
  RateLimiterSlot limiter;
  // The service's error stream (the console's err); request threads share it,
  // so they write to it only through writeErrorLine.
  std::ostream& err;
  std::mutex errMutex;
};

// Writes `line` and a line break to the state's error stream, whole: lines of
// concurrent requests never mix.
inline void writeErrorLine(ServiceState& state, std::string_view line) {
  std::lock_guard lock(state.errMutex);
  state.err << line << '\n' << std::flush;
}

}  // namespace postwick
