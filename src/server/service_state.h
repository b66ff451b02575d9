// What the service's handlers share for as long as it runs.
#pragma once

#include "base/environment.h"
#include "send/rate_limiter.h"

namespace postwick {

struct ServiceState {
  // Resolved once when the service starts.
  Environment env;
  // The one limiter of every send the service makes, on any request thread.
  RateLimiterSlot limiter;
};

}  // namespace postwick
