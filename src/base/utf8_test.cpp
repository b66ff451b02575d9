/*
 * Checks code, size and validity across the decoding rule, then the counting that is built on it.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace postwick {
namespace {

// The refused rows expect size 1 even where more bytes belong to the broken sequence, because
// countUtf8 advances by that size.
TEST(Utf8, DecodesShortestFormsAndRefusesTheRest) {
  struct Case {
    std::string text;
    char32_t code;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xc3\xa9x", 0xe9, 2, true},
      {"\xe2\x9c\x93", 0x2713, 3, true},
      {"\xf0\x9f\x93\xac", 0x1f4ec, 4, true},
      {"\xef\xbf\xbd", 0xfffd, 3, true},  // a real U+FFFD is valid
      {"\xff", 0xfffd, 1, false},
      {"\x80", 0xfffd, 1, false},              // a stray continuation byte
      {"\xe2\x9c", 0xfffd, 1, false},          // cut short
      {"\xc3(", 0xfffd, 1, false},             // no continuation byte
      {"\xc0\xaf", 0xfffd, 1, false},          // overlong
      {"\xe0\x80\xaf", 0xfffd, 1, false},      // overlong
      {"\xed\xa0\x80", 0xfffd, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", 0xfffd, 1, false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    Utf8Char got = decodeUtf8(c.text);
    EXPECT_EQ(got.code, c.code) << c.text;
    EXPECT_EQ(got.size, c.size) << c.text;
    EXPECT_EQ(got.valid, c.valid) << c.text;
  }
}

TEST(Utf8, CountsCharactersAndEachInvalidByte) {
  EXPECT_EQ(countUtf8(""), 0u);
  // The literal is split because a hex escape takes in every hex digit after it, and the final e
  // is one.
  EXPECT_EQ(countUtf8("Gr\xc3\xbc\xc3\x9f"
                      "e"),
            5u);
  // One for a, one for the stray 0x80, and one each for 0xe2 and 0x9c, since a sequence cut short
  // gives up a single byte at a time.
  EXPECT_EQ(countUtf8("a\x80\xe2\x9c"), 4u);
}

}  // namespace
}  // namespace postwick
