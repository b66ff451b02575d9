#include "send/rate_limit_forecast.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(RateLimitForecast, MessagesBeyondTheLimitWaitForSlotsToFree) {
  const seconds hour = std::chrono::hours(1);
  // 16 sends of the last hour, 50 minutes ago: their slots free in 10 minutes.
  const std::vector<seconds> ages(16, minutes(50));
  struct Case {
    std::size_t messages;
    std::size_t now;
    seconds total;
  } cases[] = {
      {10, 10, seconds(0)},    // all fit
      {84, 84, seconds(0)},    // exactly what is left
      {100, 84, minutes(10)},  // the 16 old slots free first
      {196, 84, minutes(70)},  // then the 84 sent now, after the hour; 12 more at 1 h 10
      {0, 0, seconds(0)},
  };
  for (const Case& c : cases) {
    const LimitForecast got = forecastSends(100, hour, ages, c.messages);
    EXPECT_EQ(got.now, c.now) << c.messages;
    EXPECT_EQ(got.total, c.total) << c.messages;
  }
}

TEST(RateLimitForecast, OnlySendsWithinTheWindowHoldASlot) {
  const seconds hour = std::chrono::hours(1);
  const std::vector<seconds> ages{seconds(3600), seconds(4000), seconds(10), seconds(10)};
  // Of three slots the two recent sends hold two: one message goes now, the
  // next when the first of them frees.
  const LimitForecast two = forecastSends(3, hour, ages, 2);
  EXPECT_EQ(two.now, 1u);
  EXPECT_EQ(two.total, seconds(3590));
  // More recent sends than the limit: only the newest count.
  const LimitForecast full = forecastSends(1, hour, {seconds(100), seconds(30)}, 1);
  EXPECT_EQ(full.now, 0u);
  EXPECT_EQ(full.total, seconds(3570));
}

}  // namespace
}  // namespace postwick
