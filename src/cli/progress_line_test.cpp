/*
 * Checks the wording of the progress text and when ProgressLine draws, with a string stream as the
 * terminal.
 */
#include "cli/progress_line.h"

#include <sstream>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(ProgressLine, TextShowsAmountRateAndTimeLeft) {
  using std::chrono::duration;
  // 1 MiB in 0.5 s is 2 MiB/s; the 3 MiB left need 1.5 s, rounded up to 2.
  EXPECT_EQ(progressText(1 << 20, 4 << 20, duration<double>(0.5)),
            "Sending 1.0 MiB of 4.0 MiB, 2.0 MiB/s, 2 s left");
  EXPECT_EQ(progressText(0, 4 << 20, duration<double>(0)), "Sending 0 B of 4.0 MiB");
  EXPECT_EQ(progressText(4 << 20, 4 << 20, duration<double>(1)),
            "Sending 4.0 MiB of 4.0 MiB, 4.0 MiB/s, 0 s left");
}

TEST(ProgressLine, SmallMessagesDrawNothingAndTheLineIsErased) {
  std::ostringstream out;
  {
    ProgressLine line(out);
    line.update(100, kProgressThreshold);
    EXPECT_EQ(out.str(), "");
    line.update(100, kProgressThreshold + 1);
    line.update(200, kProgressThreshold + 1);  // within a tenth of a second: no redraw
    EXPECT_EQ(out.str(), "\rSending 100 B of 1.0 MiB\x1b[K");
  }
  // Leaving the block ran the destructor, which erased the line.
  EXPECT_TRUE(out.str().ends_with("\r\x1b[K"));
}

}  // namespace
}  // namespace postwick
