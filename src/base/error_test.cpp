/*
 * Wraps a system error twice and checks that the text, the code and the causes all survive; an
 * error made from text alone has no code.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Error, WrapFormsPrefixColonCauseAndKeepsTheChain) {
  Error root = Error::fromErrno("open /x", ENOENT);
  Error outer = root.wrap("reading /x").wrap("invalid config");
  EXPECT_EQ(outer.message(), "invalid config: reading /x: open /x: No such file or directory");
  EXPECT_TRUE(outer.has(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(isNotFound(outer));
  EXPECT_FALSE(outer.has(std::errc::permission_denied));
  // cause() goes back one step only, to the error before the last wrap.
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "reading /x: open /x: No such file or directory");
  EXPECT_EQ(outer.code(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(Error, PlainErrorHasNoCode) {
  Error e("boom");
  EXPECT_FALSE(e.code());
  EXPECT_FALSE(isNotFound(e));
}

}  // namespace
}  // namespace postwick
