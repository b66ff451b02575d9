/*
 * Draws 16 bytes twice and checks length, alphabet and difference; two equal draws have a chance
 * of 1 in 2^128.
 */
#include "base/random.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(RandomHex, LowerCaseHexOfTheAskedLengthAndNeverRepeats) {
  auto a = randomHex(16);
  auto b = randomHex(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(randomHex(0).value(), "");
}

}  // namespace
}  // namespace postwick
