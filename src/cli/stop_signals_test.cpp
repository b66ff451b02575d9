#include "cli/stop_signals.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(StopSignals, TheFirstIsNotedAndTheHandlersRestored) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    StopSignals stop;
    EXPECT_EQ(stop.caught(), 0);
    ::raise(SIGHUP);
    EXPECT_EQ(stop.caught(), SIGHUP);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // A new object starts with nothing noted.
  StopSignals again;
  EXPECT_EQ(again.caught(), 0);
}

TEST(StopSignalsDeathTest, ASecondSignalOrEndBySignalEndsTheProcessByIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StopSignals stop;
        ::raise(SIGINT);
        ::raise(SIGTERM);
        ::_exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        StopSignals stop;
        ::raise(SIGINT);
        endBySignal(stop.caught());
      },
      testing::KilledBySignal(SIGINT), "");
}

TEST(StopSignalsDeathTest, AnIgnoredSignalStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        StopSignals stop;
        ::raise(SIGHUP);
        ::_exit(stop.caught() == 0 ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace postwick
