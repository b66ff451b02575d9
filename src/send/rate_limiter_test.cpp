#include "send/rate_limiter.h"

#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace postwick {
namespace {

using namespace std::chrono_literals;

// A limiter on a clock that moves only when the test says so. It starts at the
// clock's epoch on purpose: "never swept" must not depend on the epoch being old.
struct FakeClockLimiter {
  SteadyTime now{};
  std::unique_ptr<RateLimiter> limiter;

  explicit FakeClockLimiter(int limit) : limiter(NewRateLimiter(limit, [this] { return now; })) {}

  // Moves the clock to `at` after the epoch and asks for one send.
  Status allowAt(std::chrono::nanoseconds at, std::string_view key = "from:a@example.com") {
    now = SteadyTime{} + at;
    return Allow(*limiter, key);
  }
};

std::string refusal(const Status& status) {
  return status ? "admitted" : status.error().message();
}

TEST(RateLimiter, FormatWait) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{0, "0s"},          {45, "45s"},      {65, "1m5s"},     {300, "5m0s"},
               {3600, "1h0m0s"},   {3661, "1h1m1s"}, {-130, "-2m10s"}, {-5, "-5s"},
               {90000, "25h0m0s"}, {-300, "-5m0s"}};
  for (const auto& c : cases) EXPECT_EQ(formatWait(std::chrono::seconds(c.seconds)), c.text);
}

TEST(RateLimiter, LimitOfOneRefusesWithTheRemainingWait) {
  FakeClockLimiter f(1);
  EXPECT_TRUE(f.allowAt(0min));
  EXPECT_EQ(refusal(f.allowAt(10min)), "rate limit exceeded: 1 sends/hour (try again in 50m0s)");
  // Refusals are not recorded, so they never extend the block.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(f.allowAt(10min + i * 1s));
  EXPECT_EQ(refusal(f.allowAt(20min)), "rate limit exceeded: 1 sends/hour (try again in 40m0s)");
  EXPECT_EQ(f.limiter->sends.at("from:a@example.com").size(), 1u);
}

TEST(RateLimiter, AdmissionWaitAndAgesFollowTheOldestCountedSend) {
  FakeClockLimiter f(2);
  const std::string_view key = "from:a@example.com";
  EXPECT_EQ(admissionWait(*f.limiter, key), 0s);  // nothing counted yet
  ASSERT_TRUE(f.allowAt(0min));
  ASSERT_TRUE(f.allowAt(10min));
  f.now = SteadyTime{} + 15min;
  EXPECT_EQ(admittedAges(*f.limiter, key), (std::vector<std::chrono::seconds>{15min, 5min}));
  EXPECT_EQ(admissionWait(*f.limiter, key), 45min);
  f.now = SteadyTime{} + 59min + 59s + 500ms;
  EXPECT_EQ(admissionWait(*f.limiter, key), 1s);  // rounded up: never too early
  f.now = SteadyTime{} + 61min;
  EXPECT_EQ(admissionWait(*f.limiter, key), 0s);
  EXPECT_EQ(admissionWait(*NewRateLimiter(-1), key), 0s);  // no limit
}

TEST(RateLimiter, SeededSendsCountOnlyTheNewestWithinTheWindow) {
  FakeClockLimiter f(3);
  f.now = SteadyTime{} + 2h;
  const auto at = [](std::chrono::minutes m) { return SteadyTime{} + m; };
  seedRateLimiter(*f.limiter, "from:a@example.com",
                  {at(100min), at(30min), at(70min), at(90min), at(80min)});
  EXPECT_EQ(f.limiter->sends.at("from:a@example.com").size(), 3u);
  // The oldest counted send is the one at 1h20: 20 minutes to wait.
  EXPECT_EQ(refusal(f.allowAt(2h)), "rate limit exceeded: 3 sends/hour (try again in 20m0s)");
  EXPECT_TRUE(f.allowAt(2h, "from:b@example.com"));

  FakeClockLimiter unlimited(0);
  seedRateLimiter(*unlimited.limiter, "k", {SteadyTime{}});
  EXPECT_TRUE(unlimited.limiter->sends.empty());
}

TEST(RateLimiter, WaitRoundsHalvesAwayFromZero) {
  struct Step {
    std::chrono::nanoseconds at;
    const char* wait;
  } steps[] = {
      {59min + 58s + 500ms, "2s"},  // 1.5 s left rounds up
      {59min + 58s + 600ms, "1s"},  // 1.4 s left
      {59min + 59s + 500ms, "1s"},  // 0.5 s left
      {59min + 59s + 600ms, "0s"},  // 0.4 s left
      {60min, "0s"},                // the oldest time just left the window, unswept
      {60min + 400ms, "0s"},        // -0.4 s
      {60min + 500ms, "-1s"},       // -0.5 s
  };
  FakeClockLimiter f(1);
  ASSERT_TRUE(f.allowAt(0min));
  for (const auto& s : steps) {
    EXPECT_EQ(refusal(f.allowAt(s.at)),
              std::string("rate limit exceeded: 1 sends/hour (try again in ") + s.wait + ")");
  }
}

TEST(RateLimiter, ExpiredTimesLeaveOnlyThroughTheSweep) {
  {
    // Sweep at 0:00; at 1:15 more than 30 minutes have passed, so the call sweeps
    // first, both old times are gone and the key is admitted afresh.
    FakeClockLimiter f(2);
    EXPECT_TRUE(f.allowAt(0min));
    EXPECT_TRUE(f.allowAt(10min));
    EXPECT_TRUE(f.allowAt(75min));
    EXPECT_EQ(f.limiter->sends.at("from:a@example.com").size(), 1u);
    EXPECT_EQ(f.limiter->lastClean, SteadyTime{} + 75min);
  }
  {
    // The 0:50 call sweeps (nothing expires) and is refused; at 1:05 only 15
    // minutes have passed since, so both stale times still count.
    FakeClockLimiter f(2);
    EXPECT_TRUE(f.allowAt(0min));
    EXPECT_TRUE(f.allowAt(20min));
    EXPECT_EQ(refusal(f.allowAt(50min)), "rate limit exceeded: 2 sends/hour (try again in 10m0s)");
    EXPECT_EQ(f.limiter->lastClean, SteadyTime{} + 50min);
    EXPECT_EQ(refusal(f.allowAt(65min)), "rate limit exceeded: 2 sends/hour (try again in -5m0s)");
    EXPECT_EQ(f.limiter->lastClean, SteadyTime{} + 50min);
  }
  {
    // Exactly 30 minutes since the last sweep is not enough; the sweep drops keys
    // whose every time has left the window and keeps the others' recent times.
    FakeClockLimiter f(3);
    EXPECT_TRUE(f.allowAt(0min, "from:old"));
    EXPECT_TRUE(f.allowAt(0min, "from:new"));
    EXPECT_TRUE(f.allowAt(30min, "from:new"));
    EXPECT_EQ(f.limiter->lastClean, SteadyTime{});
    EXPECT_TRUE(f.allowAt(70min, "from:new"));
    EXPECT_EQ(f.limiter->lastClean, SteadyTime{} + 70min);
    EXPECT_FALSE(f.limiter->sends.contains("from:old"));
    EXPECT_EQ(f.limiter->sends.at("from:new").size(), 2u);
  }
}

TEST(RateLimiter, FirstCallSweepsEvenNearTheClockEpoch) {
  FakeClockLimiter f(1);
  EXPECT_FALSE(f.limiter->lastClean);
  EXPECT_TRUE(f.allowAt(1min));
  EXPECT_EQ(f.limiter->lastClean, SteadyTime{} + 1min);
}

TEST(RateLimiter, KeysAreSeparateAllowances) {
  FakeClockLimiter f(1);
  EXPECT_TRUE(f.allowAt(0min, "apikey:k1"));
  EXPECT_TRUE(f.allowAt(0min, "from:a@example.com"));
  EXPECT_TRUE(f.allowAt(0min, "apikey:K1"));   // compared byte for byte
  EXPECT_TRUE(f.allowAt(0min, "apikey:k10"));  // not matched by prefix either way
  EXPECT_TRUE(f.allowAt(0min, "apikey:k"));
  EXPECT_FALSE(f.allowAt(1min, "apikey:k1"));
  EXPECT_FALSE(f.allowAt(1min, "from:a@example.com"));
}

TEST(RateLimiter, NoLimitAdmitsEverythingAndRecordsNothing) {
  for (int limit : {0, -1, std::numeric_limits<int>::min()}) {
    FakeClockLimiter f(limit);
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(f.allowAt(i * 1s));
    EXPECT_TRUE(f.limiter->sends.empty());
    EXPECT_FALSE(f.limiter->lastClean);
  }
}

TEST(RateLimiter, TheLargestLimitAdmitsAndRecords) {
  FakeClockLimiter f(std::numeric_limits<int>::max());
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(f.allowAt(i * 1s));
  EXPECT_EQ(f.limiter->sends.begin()->second.size(), 500u);
}

TEST(RateLimiter, KeyOfAConfiguration) {
  Config withKey;
  withKey.APIKey = "k1";
  withKey.From = "a@example.com";
  Config sameKeyOtherFrom = withKey;
  sameKeyOtherFrom.From = "b@example.com";
  Config withoutKey;
  withoutKey.From = "a@example.com";
  withoutKey.FromDomain = "other.example";  // the stored address counts, not the resolved one
  EXPECT_EQ(rateLimitKey(withKey), "apikey:k1");
  EXPECT_EQ(rateLimitKey(sameKeyOtherFrom), "apikey:k1");
  EXPECT_EQ(rateLimitKey(withoutKey), "from:a@example.com");
  EXPECT_EQ(rateLimitKey(Config{}), "from:");
}

TEST(RateLimiter, ConcurrentCallsNeverAdmitBeyondTheLimit) {
  auto limiter = NewRateLimiter(50);
  std::atomic<int> admitted = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        if (Allow(*limiter, "apikey:shared")) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, 50);
}

TEST(RateLimiter, SlotMakesOneLimiterFromTheFirstConfiguration) {
  RateLimiterSlot slot;
  Config config;
  std::vector<RateLimiter*> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] { seen[t] = &getRateLimiter(slot, config); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<RateLimiter*>(seen.begin(), seen.end()).size(), 1u);

  Config raised;
  raised.MaxSendsPerHour = 1000;
  RateLimiter& limiter = getRateLimiter(slot, raised);
  EXPECT_EQ(&limiter, seen[0]);
  EXPECT_EQ(limiter.limit, 100);  // 0 in the first configuration means 100
  int admitted = 0;
  while (admitted < 1000 && Allow(limiter, "from:a@example.com")) ++admitted;
  EXPECT_EQ(admitted, 100);

  RateLimiterSlot other;
  Config one;
  one.MaxSendsPerHour = 1;
  EXPECT_EQ(getRateLimiter(other, one).limit, 1);  // slots do not share
}

}  // namespace
}  // namespace postwick
