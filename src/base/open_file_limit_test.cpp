/*
 * Lowers the soft limit of the test process, has it raised again and compares the answer with what
 * the system reports.
 */
#include "base/open_file_limit.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

rlimit openFileLimit() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
  const rlimit before = openFileLimit();
  // From 2 up, half the hard limit is at least 1 and still below it; for 1 the half would be 0.
  if (before.rlim_max < 2) GTEST_SKIP() << "no room under the hard limit to lower the soft one";
  rlimit lowered = before;
  lowered.rlim_cur = before.rlim_max / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raiseOpenFileLimit();
  ASSERT_TRUE(raised) << raised.error().message();
  EXPECT_EQ(*raised, before.rlim_max);
  EXPECT_EQ(openFileLimit().rlim_cur, before.rlim_max);
  // Already at the hard limit: nothing to change, the same answer.
  EXPECT_EQ(raiseOpenFileLimit().value_or(0), before.rlim_max);

  // The limit belongs to the whole process, so tests run later in it would otherwise inherit the
  // change.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace postwick
