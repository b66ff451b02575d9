/*
 * Checks the texts with fixed durations, so the figures do not depend on the clock, and the
 * drawing itself through a string stream with its control sequences.
 */
#include "cli/progress_line.h"

#include <sstream>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(ProgressLine, TextShowsAmountRateAndTimeLeft) {
  using std::chrono::duration;
  // 1 MiB in half a second is 2 MiB/s; the other 3 MiB need 1.5 s, rounded up to 2.
  EXPECT_EQ(progressText(1 << 20, 4 << 20, duration<double>(0.5)),
            "Sending 1.0 MiB of 4.0 MiB, 2.0 MiB/s, 2 s left");
  EXPECT_EQ(progressText(0, 4 << 20, duration<double>(0)), "Sending 0 B of 4.0 MiB");
  EXPECT_EQ(progressText(4 << 20, 4 << 20, duration<double>(1)),
            "Sending 4.0 MiB of 4.0 MiB, 4.0 MiB/s, 0 s left");
}

TEST(ProgressLine, BatchTextShowsMessagesFailuresRateAndTimeLeft) {
  using std::chrono::duration;
  EXPECT_EQ(batchProgressText(0, 1000, 0, duration<double>(0)), "Batch: 0 of 1000 messages");
  // 300 in 1.5 s is 200/s, and the remaining 700 take 3.5 s, shown as 4.
  EXPECT_EQ(batchProgressText(300, 1000, 2, duration<double>(1.5)),
            "Batch: 300 of 1000 messages, 2 failed, 200/s, 4 s left");
  EXPECT_EQ(batchProgressText(1000, 1000, 0, duration<double>(2)),
            "Batch: 1000 of 1000 messages, 500/s, 0 s left");
}

TEST(ProgressLine, BatchWaitTextShowsTheTimeLeft) {
  // 3174 s is 52 * 60 + 54.
  EXPECT_EQ(batchWaitText(84, 196, std::chrono::seconds(3174)),
            "Batch: 84 of 196 messages, waiting for the hourly limit: next in 52m54s");
}

TEST(ProgressLine, SmallMessagesDrawNothingAndTheLineIsErased) {
  std::ostringstream out;
  {
    ProgressLine line(out);
    line.update(100, kProgressThreshold);
    EXPECT_EQ(out.str(), "");
    // One byte over the threshold is enough to draw. As the first call it has no elapsed time,
    // hence no rate.
    line.update(100, kProgressThreshold + 1);
    line.update(200, kProgressThreshold + 1);  // within a tenth of a second: no redraw
    EXPECT_EQ(out.str(), "\rSending 100 B of 1.0 MiB\x1b[K");
  }
  // The inner scope has ended, so this erase comes from the destructor.
  EXPECT_TRUE(out.str().ends_with("\r\x1b[K"));
}

}  // namespace
}  // namespace postwick
