/*
 * Known vectors fix the encoder's output, then round trips hold the decoder to it, and malformed
 * texts must give nullopt.
 */
#include "base/base64url.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Base64Url, RoundTripsEveryLengthWithTheSafeAlphabet) {
  // RFC 4648 section 10 vectors, unpadded, and bytes that need "-" and "_".
  EXPECT_EQ(base64Url(""), "");
  EXPECT_EQ(base64Url("f"), "Zg");
  EXPECT_EQ(base64Url("fo"), "Zm8");
  EXPECT_EQ(base64Url("foo"), "Zm9v");
  EXPECT_EQ(base64Url("foobar"), "Zm9vYmFy");
  // The bits fall into the groups 62, 63, 62, 63, the last two places of the alphabet.
  EXPECT_EQ(base64Url("\xfb\xff\xbf"), "-_-_");
  for (std::string_view text : {"", "f", "fo", "foo", "foob", "\xfb\xff\xbf\x00"}) {
    EXPECT_EQ(decodeBase64Url(base64Url(text)), std::string(text));
  }
  EXPECT_EQ(decodeBase64Url("Zg=="), "f");
}

TEST(Base64Url, RefusesWhatNoEncodingGives) {
  EXPECT_EQ(decodeBase64Url("Zm9v+"), std::nullopt);  // the standard alphabet's "+"
  // Six bits cannot make a byte.
  EXPECT_EQ(decodeBase64Url("Z"), std::nullopt);
  EXPECT_EQ(decodeBase64Url("Zm 9v"), std::nullopt);
}

}  // namespace
}  // namespace postwick
