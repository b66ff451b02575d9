#include "send/shared_limit.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/test_support.h"
#include "records/sent_log.h"

namespace postwick {
namespace {

constexpr std::time_t kNow = 1'750'000'000;

struct SharedLimit : ::testing::Test {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  void SetUp() override {
    env.now = [] { return kNow; };
  }
  // A limiter of a run of its own, as another process has.
  static std::unique_ptr<RateLimiter> run(int limit) { return NewRateLimiter(limit); }
};

TEST_F(SharedLimit, EveryRunCountsTheOthersAdmissions) {
  auto first = run(2), second = run(2);
  EXPECT_TRUE(admitShared(env, *first, "from:a@x.test"));
  EXPECT_TRUE(admitShared(env, *second, "from:a@x.test"));
  auto refused = admitShared(env, *first, "from:a@x.test");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "rate limit exceeded: 2 sends/hour (try again in 1h0m0s)");
  // Another key has its own count; the file names no key as such.
  EXPECT_TRUE(admitShared(env, *second, "apikey:secret-key"));
  EXPECT_EQ(testing::slurp(sharedLimitPath(env)).find("secret-key"), std::string::npos);

  // An hour on, the admissions are gone.
  env.now = [] { return kNow + 3600; };
  EXPECT_TRUE(admitShared(env, *run(2), "from:a@x.test"));
}

TEST_F(SharedLimit, ANewFileStartsFromTheLogsLastHour) {
  SentEntry recent, old;
  recent.Timestamp = rfc3339(kNow - 600, 0);
  recent.Status = "failed";
  old.Timestamp = rfc3339(kNow - 7200, 0);
  ASSERT_TRUE(saveSentLog(env, {old, recent}));
  auto limiter = run(2);
  EXPECT_TRUE(admitShared(env, *limiter, "from:a@x.test"));
  auto refused = admitShared(env, *limiter, "from:a@x.test");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "rate limit exceeded: 2 sends/hour (try again in 50m0s)");

  // A line cut off by a crash is passed over; the rest still counts.
  ASSERT_TRUE(
      writeFileAtomic(sharedLimitPath(env), testing::slurp(sharedLimitPath(env)) + "17500", 0600));
  EXPECT_FALSE(admitShared(env, *run(2), "from:a@x.test"));
}

TEST_F(SharedLimit, NoLimitTouchesNoFile) {
  EXPECT_TRUE(admitShared(env, *run(-1), "from:a@x.test"));
  EXPECT_FALSE(std::filesystem::exists(sharedLimitPath(env)));
}

}  // namespace
}  // namespace postwick
