#include "batch/retry_backoff.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using namespace std::chrono_literals;

TEST(RetryWait, GrowsToTwoMinutesWithAFifthOfJitter) {
  const Environment env = makeEnvironment("");  // no shortened waits
  const std::chrono::milliseconds bases[] = {1s, 5s, 25s, 120s, 120s, 120s};
  for (int retry = 1; retry <= 6; ++retry) {
    const auto base = bases[retry - 1];
    EXPECT_EQ(retryWait(env, retry, 0.0), base * 4 / 5) << retry;
    EXPECT_EQ(retryWait(env, retry, 0.5), base) << retry;
    EXPECT_EQ(retryWait(env, retry, 1.0), base * 6 / 5) << retry;
  }
}

TEST(ParseDuration, WholeNumberAndUnit) {
  EXPECT_EQ(parseDuration("0").value(), 0s);
  EXPECT_EQ(parseDuration("90s").value(), 90s);
  EXPECT_EQ(parseDuration("10m").value(), 600s);
  EXPECT_EQ(parseDuration("1h").value(), 3600s);
  EXPECT_EQ(parseDuration("0s").value(), 0s);
  for (const char* bad : {"", "10", "s", "1.5h", "-1m", "1d", "1 h", "99999999999h"}) {
    EXPECT_FALSE(parseDuration(bad)) << bad;
  }
}

}  // namespace
}  // namespace postwick
