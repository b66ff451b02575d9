#include "base/clock.h"

#include <ctime>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

TEST(Clock, FormsInUtcAndWithAnOffset) {
  const std::time_t when = 1738332309;  // 2025-01-31T14:05:09Z, a Friday
  {
    testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(rfc3339(when), "2025-01-31T14:05:09Z");
    EXPECT_EQ(logTimestamp(when), "2025/01/31 14:05:09");
    EXPECT_EQ(rfc5322Date(when), "Fri, 31 Jan 2025 14:05:09 +0000");
  }
  {
    testing::ScopedEnv tz("TZ", "<+0530>-5:30");
    ::tzset();
    EXPECT_EQ(rfc3339(when), "2025-01-31T19:35:09+05:30");
    EXPECT_EQ(rfc5322Date(when), "Fri, 31 Jan 2025 19:35:09 +0530");
  }
  {
    testing::ScopedEnv tz("TZ", "<-03>3");
    ::tzset();
    EXPECT_EQ(rfc3339(when), "2025-01-31T11:05:09-03:00");
  }
  ::tzset();
}

}  // namespace
}  // namespace postwick
