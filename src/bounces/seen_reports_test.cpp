/*
 * Writes report ids through one opening of the set and reads them back through another, over a
 * scratch state directory, and checks that a read-only opening creates nothing there.
 */
#include "bounces/seen_reports.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

TEST(SeenReports, KeepsWhatWasAddedForTheNextRunAndADryRunMakesNoFile) {
  testing::ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  {
    auto dry = SeenReports::open(env, true);
    ASSERT_TRUE(dry);
    EXPECT_FALSE(dry->contains("a@b"));
    EXPECT_FALSE(std::filesystem::exists(env.stateDir));
  }
  {
    auto seen = SeenReports::open(env);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(seen->add("a@b"));
    ASSERT_TRUE(seen->add("two\nlines"));
    EXPECT_TRUE(seen->contains("a@b"));
  }
  auto again = SeenReports::open(env, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->contains("a@b"));
  // The file holds "two lines", yet the id with the line break is found, so add() and contains()
  // have to agree on its form.
  EXPECT_TRUE(again->contains("two\nlines"));
  EXPECT_FALSE(again->contains("two"));
  EXPECT_EQ(testing::slurp(env.stateDir + "/bounce_reports"), "a@b\ntwo lines\n");
}

}  // namespace
}  // namespace postwick
