/*
 * Checks the seeding with both clocks fixed, so that ages come out exact: first which timestamps
 * count, then when seeded attempts free their slots, then the whole path from a sent log on disk.
 */
#include "send/rate_limit_seed.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

constexpr std::time_t kNow = 1'750'000'000;
// Far enough from the clock's origin that going back by an attempt's age stays after it.
const SteadyTime kSteadyNow = SteadyTime{} + std::chrono::hours(1000);

SentEntry at(std::time_t when, std::string status = "sent") {
  SentEntry entry;
  entry.Timestamp = rfc3339(when, 3600);
  entry.Status = std::move(status);
  return entry;
}

TEST(AttemptedWithin, TheLastHourOnly) {
  struct Case {
    std::time_t age;
    bool counted;
  } cases[] = {{0, true}, {45 * 60, true}, {3599, true}, {3600, false}, {-120, true}};
  for (const auto& c : cases) {
    auto when = attemptedWithin(at(kNow - c.age), kNow, kRateWindow);
    EXPECT_EQ(when.has_value(), c.counted) << c.age;
    if (when) {
      EXPECT_EQ(*when, kNow - c.age);
    }
  }
  SentEntry unreadable;
  unreadable.Timestamp = "yesterday";
  EXPECT_FALSE(attemptedWithin(unreadable, kNow, kRateWindow));
}

// Each attempt counts at its age; one ahead of the clock counts as now, so it
// leaves the window last.
TEST(SeedWithAttempts, AttemptsLeaveTheWindowAtTheirAge) {
  // The limiter's clock captures this by reference, so adding to it moves the limiter's time.
  SteadyTime steady = kSteadyNow;
  auto limiter = NewRateLimiter(2, [&] { return steady; });
  seedWithAttempts(*limiter, "k", {kNow - 50 * 60, kNow + 120}, kNow);
  EXPECT_FALSE(Allow(*limiter, "k"));
  // The first attempt has 10 minutes left in the window and the second a full hour, so this step
  // frees one of the two slots: one send passes, the next does not.
  steady += std::chrono::minutes(11) + limiter->cleanup;  // the sweep runs again
  EXPECT_TRUE(Allow(*limiter, "k"));
  EXPECT_FALSE(Allow(*limiter, "k"));
}

// Sent and failed records of the last hour both count; older ones do not.
TEST(SeedFromSentLog, RecordsOfTheLastHourFillTheLimit) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  env.now = [] { return kNow; };
  ASSERT_TRUE(saveSentLog(
      env, {at(kNow - 2 * 3600), at(kNow - 50 * 60, "failed"), at(kNow - 45 * 60), at(kNow - 60)}));
  // Three of the four records lie within the hour, which leaves one slot of four.
  auto limiter = NewRateLimiter(4, [] { return kSteadyNow; });
  ASSERT_TRUE(seedFromSentLog(env, *limiter, "from:me@example.com"));
  EXPECT_TRUE(Allow(*limiter, "from:me@example.com"));
  EXPECT_FALSE(Allow(*limiter, "from:me@example.com"));
  // Seeding one key leaves the others' slots free.
  EXPECT_TRUE(Allow(*limiter, "from:other@example.com"));

  // Cut-off JSON must come back as an error and not pass for an empty log.
  testing::spit(env.sentLog, "[{");
  auto broken = NewRateLimiter(4, [] { return kSteadyNow; });
  EXPECT_FALSE(seedFromSentLog(env, *broken, "k"));
}

}  // namespace
}  // namespace postwick
