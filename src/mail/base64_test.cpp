/*
 * Checks the encoder on known pairs that cover each padding length, and the append form on a
 * filled buffer.
 */
#include "mail/base64.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Base64, Rfc4648Vectors) {
  // The last case states its length because its zero byte would otherwise end the view early.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (auto [raw, encoded] : cases) EXPECT_EQ(base64(raw), encoded);
  std::string out = "x";
  appendBase64(out, "fo");
  EXPECT_EQ(out, "xZm8=");
}

}  // namespace
}  // namespace postwick
