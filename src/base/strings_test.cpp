#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace postwick {
namespace {

// Each row holds the complete expected result, so a value and either kind of error are compared in
// the same way. The rows on both sides of the 64-bit and 32-bit limits show that the bounds are
// inclusive.
TEST(Strings, ParseIntegerTellsSyntaxFromRange) {
  struct Case {
    std::string text;
    std::int64_t min, max;
    std::expected<std::int64_t, IntegerError> want;
  } cases[] = {
      {"42", INT64_MIN, INT64_MAX, 42},
      {"+7", INT64_MIN, INT64_MAX, 7},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Range)},
      {"2147483648", INT32_MIN, INT32_MAX, std::unexpected(IntegerError::Range)},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"0", 1, INT32_MAX, std::unexpected(IntegerError::Range)},
      {"", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Syntax)},
      {"+", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Syntax)},
      {"+-5", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Syntax)},
      {" 5", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Syntax)},
      {"5x", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Syntax)},
      // Syntax is judged before range.
      {"99999999999999999999x", INT64_MIN, INT64_MAX, std::unexpected(IntegerError::Syntax)},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text, c.min, c.max), c.want) << c.text;
}

// U+00A0 and U+3000 tell the rules apart: the ASCII rule leaves them in place, the Unicode rule
// removes them even when mixed with blanks and tabs.
TEST(Strings, TwoWhiteSpaceRules) {
  EXPECT_EQ(trimSpace(" \t\r\n\v\fx y\n"), "x y");
  EXPECT_EQ(trimSpace("\u00a0x\u3000"), "\u00a0x\u3000");
  EXPECT_EQ(trimUnicodeSpace("\u00a0 x y\u3000\u2029\t"), "x y");
  EXPECT_EQ(trimUnicodeSpace("\u200b"), "\u200b");  // zero width space is not white space
}

TEST(Strings, HtmlEscapeTakesTheFiveSpecialCharacters) {
  EXPECT_EQ(htmlEscape("M\u00fcller & S\u00f6hne <GmbH> \"q\" 'a'"),
            "M\u00fcller &amp; S\u00f6hne &lt;GmbH&gt; &quot;q&quot; &#39;a&#39;");
}

TEST(Strings, LineBreakOrNul) {
  EXPECT_FALSE(hasLineBreakOrNul("a b\tc"));
  // The NUL case needs its explicit length; otherwise the string would be just "a" and the
  // expectation would fail.
  for (const std::string& text :
       {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_TRUE(hasLineBreakOrNul(text));
  }
}

TEST(IsTrackingToken, WantsThirtyTwoLowerCaseHexDigits) {
  constexpr std::string_view kToken = "3f9c0a1b2c3d4e5f60718293a4b5c6d7";
  EXPECT_TRUE(isTrackingToken(kToken));
  EXPECT_FALSE(isTrackingToken("3F9C0A1B2C3D4E5F60718293A4B5C6D7"));
  EXPECT_FALSE(isTrackingToken(kToken.substr(1)));
  EXPECT_FALSE(isTrackingToken("g" + std::string(kToken.substr(1))));
}

TEST(Strings, CrlfToLfLeavesLoneBreaks) {
  EXPECT_EQ(crlfToLf("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(crlfToLf("a\rb\nc\r\r\n\r"), "a\rb\nc\r\n\r");
  EXPECT_EQ(crlfToLf(""), "");
}

}  // namespace
}  // namespace postwick
