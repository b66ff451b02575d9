#include "server/connection_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace postwick {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPerConnection, ServesConcurrentlyUpToTheSharedCap) {
  ConnectionSlots slots(2);
  ThreadPerConnection first(slots), second(slots);
  std::latch started(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done = 0;
  auto blocker = [&] {
    started.count_down();
    released.wait();
    ++done;
  };
  // Two connections on two queues run at once: both start before either ends.
  first.enqueue(blocker);
  second.enqueue(blocker);
  started.wait();

  // A third must wait for a slot, whichever queue it comes through.
  std::atomic<bool> thirdRan = false;
  auto third = std::async(std::launch::async, [&] { first.enqueue([&] { thirdRan = true; }); });
  EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(thirdRan);

  release.set_value();
  third.wait();
  first.shutdown();
  second.shutdown();
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(thirdRan);
}

TEST(ThreadPerConnection, ShutdownWaitsForRunningConnections) {
  ConnectionSlots slots(4);
  std::atomic<bool> finished = false;
  {
    ThreadPerConnection queue(slots);
    queue.enqueue([&] {
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace postwick
