// How long sign-in steps may take: the one place where a test build shortens
// them (base/test_limits.h).
#pragma once

#include <chrono>

#include "base/environment.h"

namespace postwick {

struct SignInLimits {
  std::chrono::milliseconds passwordCommand = std::chrono::seconds(30);
  std::chrono::milliseconds login = std::chrono::minutes(5);  // waiting for the browser's consent
  // One second of a device grant's polling interval (RFC 8628 counts in seconds).
  std::chrono::milliseconds pollSecond = std::chrono::seconds(1);
};

// The limits above; in a test build POSTWICK_TEST_PASSWORD_COMMAND_MS,
// POSTWICK_TEST_LOGIN_WAIT_MS and POSTWICK_TEST_POLL_SECOND_MS replace them.
SignInLimits signInLimits(const Environment& env);

}  // namespace postwick
