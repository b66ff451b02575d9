#include "config/sign_in_limits.h"

#include "base/test_limits.h"

namespace postwick {

SignInLimits signInLimits(const Environment& env) {
  SignInLimits limits;
  limits.passwordCommand = std::chrono::milliseconds(
      testLimit(env, "POSTWICK_TEST_PASSWORD_COMMAND_MS", limits.passwordCommand.count()));
  limits.login = std::chrono::milliseconds(
      testLimit(env, "POSTWICK_TEST_LOGIN_WAIT_MS", limits.login.count()));
  limits.pollSecond = std::chrono::milliseconds(
      testLimit(env, "POSTWICK_TEST_POLL_SECOND_MS", limits.pollSecond.count()));
  return limits;
}

}  // namespace postwick
