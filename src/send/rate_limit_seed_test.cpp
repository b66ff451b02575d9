#include "send/rate_limit_seed.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

constexpr std::time_t kNow = 1'750'000'000;
const SteadyTime kSteadyNow = SteadyTime{} + std::chrono::hours(1000);

SentEntry at(std::time_t when, std::string status = "sent") {
  SentEntry entry;
  entry.Timestamp = rfc3339(when, 3600);
  entry.Status = std::move(status);
  return entry;
}

TEST(AdmittedWithin, TheLastHourCountsAtItsAge) {
  const std::chrono::seconds hour(3600);
  struct Case {
    std::time_t age;
    std::optional<std::chrono::seconds> counted;  // its age on the limiter's clock
  } cases[] = {
      {0, std::chrono::seconds(0)},      {45 * 60, std::chrono::seconds(45 * 60)},
      {3599, std::chrono::seconds(3599)}, {3600, std::nullopt},
      {-120, std::chrono::seconds(0)},  // ahead of the clock: now
  };
  for (const auto& c : cases) {
    auto admitted = admittedWithin(at(kNow - c.age), kNow, kSteadyNow, hour);
    if (!c.counted) {
      EXPECT_FALSE(admitted) << c.age;
    } else {
      ASSERT_TRUE(admitted) << c.age;
      EXPECT_EQ(kSteadyNow - *admitted, *c.counted) << c.age;
    }
  }
  SentEntry unreadable;
  unreadable.Timestamp = "yesterday";
  EXPECT_FALSE(admittedWithin(unreadable, kNow, kSteadyNow, hour));
}

// Sent and failed records of the last hour both count; older ones do not.
TEST(SeedFromSentLog, RecordsOfTheLastHourFillTheLimit) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  env.now = [] { return kNow; };
  ASSERT_TRUE(saveSentLog(env, {at(kNow - 2 * 3600), at(kNow - 50 * 60, "failed"),
                                at(kNow - 45 * 60), at(kNow - 60)}));
  auto limiter = NewRateLimiter(4, [] { return kSteadyNow; });
  ASSERT_TRUE(seedFromSentLog(env, *limiter, "from:me@example.com"));
  EXPECT_TRUE(Allow(*limiter, "from:me@example.com"));
  EXPECT_FALSE(Allow(*limiter, "from:me@example.com"));
  EXPECT_TRUE(Allow(*limiter, "from:other@example.com"));

  testing::spit(env.sentLog, "[{");
  auto broken = NewRateLimiter(4, [] { return kSteadyNow; });
  EXPECT_FALSE(seedFromSentLog(env, *broken, "k"));
}

}  // namespace
}  // namespace postwick
