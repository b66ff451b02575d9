#include "batch/pace.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using namespace std::chrono_literals;

TEST(ParsePace, CountAndUnit) {
  struct Case {
    const char* text;
    long count;
    std::chrono::seconds window;
  } good[] = {{"30/m", 30, 60s}, {"1/s", 1, 1s}, {"1000000/h", 1000000, 3600s}};
  for (const Case& c : good) {
    auto pace = parsePace(c.text);
    ASSERT_TRUE(pace) << c.text;
    EXPECT_EQ(pace->count, c.count) << c.text;
    EXPECT_EQ(pace->window, c.window) << c.text;
  }
  for (const char* bad :
       {"30", "/m", "0/m", "-1/s", "1000001/h", "5/d", "5/", "5/mm", " 5/m", "5 /m", "x/s"}) {
    EXPECT_FALSE(parsePace(bad)) << bad;
  }
}

TEST(Pacer, SpacesStartsEvenlyAndNeverBursts) {
  Pacer pacer(Pace{4, 1s});  // 250 ms apart
  const Pacer::Time t0{};
  // Four asked for at once get a quarter second each, not a burst.
  EXPECT_EQ(pacer.reserve(t0), t0);
  EXPECT_EQ(pacer.reserve(t0), t0 + 250ms);
  EXPECT_EQ(pacer.reserve(t0 + 100ms), t0 + 500ms);
  EXPECT_EQ(pacer.reserve(t0 + 600ms), t0 + 750ms);
  // After a pause the next starts at once, and the gap holds after it.
  EXPECT_EQ(pacer.reserve(t0 + 5s), t0 + 5s);
  EXPECT_EQ(pacer.reserve(t0 + 5s), t0 + 5s + 250ms);
}

TEST(Pacer, NoWindowHoldsMoreThanTheCount) {
  Pacer pacer(Pace{30, 60s});
  std::vector<Pacer::Time> starts;
  Pacer::Time now{};
  for (int i = 0; i < 100; ++i) {
    starts.push_back(pacer.reserve(now));
    now += (i % 7 == 0) ? 5s : 0s;  // callers come unevenly
  }
  for (std::size_t i = 0; i + 30 < starts.size(); ++i) {
    EXPECT_GE(starts[i + 30] - starts[i], 60s) << i;
  }
}

}  // namespace
}  // namespace postwick
