#include "batch/batch_queue.h"

#include <thread>

#include <gtest/gtest.h>

namespace postwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A queue over rows numbered 1 to `count`.
BatchQueue numbered(std::size_t count) {
  auto next = std::make_shared<std::size_t>(0);
  return BatchQueue([next, count]() -> std::optional<BatchJob> {
    if (*next == count) return std::nullopt;
    BatchJob job;
    job.row.number = ++*next;
    return job;
  });
}

TEST(BatchQueue, RetriesThatAreDueGoBeforeFreshRows) {
  BatchQueue queue = numbered(3);
  auto first = queue.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->row.number, 1u);
  queue.defer(std::move(*first), Clock::now() + 1h);  // not due for long
  auto second = queue.take();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->row.number, 2u);
  queue.defer(std::move(*second), Clock::now());  // due now
  auto again = queue.tryTake();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->row.number, 2u);
  queue.done();
  EXPECT_EQ(queue.tryTake()->row.number, 3u);
  queue.done();
  EXPECT_FALSE(queue.tryTake());  // row 1 is not due
  EXPECT_EQ(queue.waiting(), 1u);
  queue.stop();
  EXPECT_FALSE(queue.take());  // stopped: row 1 stays unsent
}

TEST(BatchQueue, TakeWaitsWhileARowThatIsOutMayComeBack) {
  BatchQueue queue = numbered(1);
  auto job = queue.take();
  ASSERT_TRUE(job);
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    queue.defer(std::move(*job), Clock::now() + 10ms);
  });
  // The list is done, but row 1 is out: take waits for it to come back.
  auto back = queue.take();
  other.join();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->row.number, 1u);
  queue.done();
  EXPECT_FALSE(queue.take());  // nothing left and nothing out
}

}  // namespace
}  // namespace postwick
