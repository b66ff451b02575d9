// Waits and caps that the end-to-end tests shorten, so that a stalled server or
// a full service is reached in a second rather than in minutes.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/environment.h"

namespace postwick {

// `standard`, or, in a build made with the test hooks (the CMake option
// POSTWICK_TEST_HOOKS, off by default, which defines POSTWICK_TEST_HOOKS for
// this file and its test only), the whole positive number in `env`'s variable
// `variable` when it holds one. Other builds never look at the variable.
std::int64_t testLimit(const Environment& env, std::string_view variable, std::int64_t standard);

// In a build with the test hooks, ends the process at once by SIGKILL when
// `env`'s variable POSTWICK_TEST_CRASH_AT names `point`, so that the tests can
// stop a change of a file at each of its steps. Other builds do nothing.
void testCrashPoint(const Environment& env, std::string_view point);

}  // namespace postwick
