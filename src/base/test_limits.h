// Waits and caps that the end-to-end tests shorten, so that a stalled server or
// a full service is reached in a second rather than in minutes.
#pragma once

#include <cstdint>

namespace postwick {

// `standard`, or, in a build made with the tests (POSTWICK_TEST_LIMITS is
// defined for this file only then), the whole positive number in the
// environment variable `variable` when it holds one. Other builds never look
// at the environment.
std::int64_t testLimit(const char* variable, std::int64_t standard);

}  // namespace postwick
