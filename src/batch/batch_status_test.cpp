#include "batch/batch_status.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

BatchTotals totals(std::size_t failed, std::size_t invalid, std::size_t deferred,
                   BatchStop stop = BatchStop::None, std::size_t unsent = 0) {
  BatchTotals t;
  t.failed = failed;
  t.invalid = invalid;
  t.deferred = deferred;
  t.stopKind = stop;
  t.unsent = unsent;
  t.duplicates = 2;  // neutral
  t.alreadySent = 3;
  return t;
}

TEST(BatchExitStatus, FailuresGoBeforeDeferralsAndStopsThatCanBeRetried) {
  struct Case {
    BatchTotals totals;
    int status;
  } cases[] = {
      {totals(0, 0, 0), 0},
      {totals(1, 0, 0), 1},
      {totals(0, 1, 0), 1},
      {totals(0, 0, 1), 75},
      {totals(1, 0, 1), 1},
      {totals(0, 1, 4), 1},
      {totals(0, 0, 0, BatchStop::RateLimit, 5), 75},
      {totals(0, 0, 0, BatchStop::Connect, 5), 75},
      {totals(1, 0, 0, BatchStop::Connect, 5), 1},
      {totals(0, 0, 0, BatchStop::Login, 5), 1},
      {totals(0, 0, 2, BatchStop::Login, 5), 1},
      {totals(0, 0, 0, BatchStop::Other, 1), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batchExitStatus(c.totals), c.status)
        << c.totals.failed << " failed, " << c.totals.invalid << " invalid, " << c.totals.deferred
        << " deferred, stop " << static_cast<int>(c.totals.stopKind);
  }
}

}  // namespace
}  // namespace postwick
