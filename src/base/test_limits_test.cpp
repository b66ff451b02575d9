#include "base/test_limits.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(TestLimit, OnlyABuildWithTheHooksReadsTheVariable) {
  struct Case {
    const char* value;
    std::int64_t withHooks;
  } cases[] = {
      {"500", 500},
      {"", 7},
      {"0", 7},
      {"-3", 7},
      {"12x", 7},
      {" 5", 7},
      {"99999999999999999999", 7},
  };
  for (const auto& c : cases) {
    Environment env = makeEnvironment("/home/x", {{"POSTWICK_TEST_X", c.value}});
#ifdef POSTWICK_TEST_HOOKS
    EXPECT_EQ(testLimit(env, "POSTWICK_TEST_X", 7), c.withHooks) << c.value;
#else
    EXPECT_EQ(testLimit(env, "POSTWICK_TEST_X", 7), 7) << c.value;
#endif
  }
  EXPECT_EQ(testLimit(makeEnvironment("/home/x"), "POSTWICK_TEST_X", 7), 7);
}

}  // namespace
}  // namespace postwick
