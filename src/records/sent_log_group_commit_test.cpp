#include "records/sent_log_group_commit.h"

#include <filesystem>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

SentEntry tokened(std::string token) {
  SentEntry e;
  e.Status = "sent";
  e.TrackingToken = std::move(token);
  return e;
}

// Counts one open on the entry with `token`, noting the thread it ran on.
std::function<bool(SentEntry&)> opener(std::string token, std::mutex& mutex,
                                       std::set<std::thread::id>& threads) {
  return [token, &mutex, &threads](SentEntry& e) {
    if (e.TrackingToken != token) return false;
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    ++e.OpenCount;
    return true;
  };
}

// Changes arriving together go in one cycle (run on one thread); every caller
// gets its own change's outcome.
TEST(SentLogGroupCommit, ChangesArrivingTogetherShareOneCycle) {
  ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  ASSERT_TRUE(appendSentLog(env, tokened("t")));
  // A window long enough for every thread to arrive within it.
  SentLogGroupCommit commit(env.sentLog, std::chrono::milliseconds(500));
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::set<std::thread::id> cycleThreads;
  std::latch ready(kThreads + 2);
  std::vector<std::thread> threads;
  std::vector<Result<bool>> opened(kThreads, false);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      opened[i] = commit.update(opener("t", mutex, cycleThreads));
    });
  }
  Result<bool> unknown = true;
  threads.emplace_back([&] {
    ready.arrive_and_wait();
    unknown = commit.update(opener("nobody", mutex, cycleThreads));
  });
  Status appended;
  threads.emplace_back([&] {
    ready.arrive_and_wait();
    appended = commit.append(tokened("u"));
  });
  for (auto& thread : threads) thread.join();

  for (const auto& result : opened) EXPECT_TRUE(result && *result);
  EXPECT_TRUE(unknown && !*unknown);
  EXPECT_TRUE(appended);
  EXPECT_EQ(cycleThreads.size(), 1u);
  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].OpenCount, kThreads);
  EXPECT_EQ((*log)[1].TrackingToken, "u");
}

TEST(SentLogGroupCommit, LoadFailureReachesEveryCallerAndChangesNothing) {
  ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  std::filesystem::create_directories(dirName(env.sentLog));
  spit(env.sentLog, "[{");
  SentLogGroupCommit commit(env.sentLog, std::chrono::microseconds(100));
  auto updated = commit.update([](SentEntry&) { return true; });
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().message().find("parsing "), std::string::npos);
  EXPECT_FALSE(commit.append(tokened("x")));
  EXPECT_EQ(slurp(env.sentLog), "[{");
}

// A change that throws fails its cycle, and the next cycle still runs.
TEST(SentLogGroupCommit, ThrowingChangeFailsItsCycleAndTheNextRuns) {
  ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  ASSERT_TRUE(appendSentLog(env, tokened("t")));
  SentLogGroupCommit commit(env.sentLog, std::chrono::microseconds(100));
  auto thrown = commit.update([](SentEntry&) -> bool { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().message().find("boom"), std::string::npos);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto opened = commit.update(opener("t", mutex, threads));
  EXPECT_TRUE(opened && *opened);
  EXPECT_TRUE(commit.append(tokened("u")));
}

// Many threads, each waiting for its own change before the next: nothing lost.
TEST(SentLogGroupCommit, ThreadsInTurnLoseNothing) {
  ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  ASSERT_TRUE(appendSentLog(env, tokened("t")));
  SentLogGroupCommit commit(env.sentLog, std::chrono::microseconds(200));
  constexpr int kThreads = 6, kEach = 15;
  std::mutex mutex;
  std::set<std::thread::id> cycleThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 5 == 0) {
          EXPECT_TRUE(commit.append(tokened(std::to_string(t))));
        } else {
          auto opened = commit.update(opener("t", mutex, cycleThreads));
          EXPECT_TRUE(opened && *opened);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 1u + kThreads * 3);
  EXPECT_EQ((*log)[0].OpenCount, kThreads * (kEach - 3));
}

}  // namespace
}  // namespace postwick
