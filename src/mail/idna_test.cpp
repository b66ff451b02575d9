/*
 * Checks that asciiMailbox rewrites a non-ASCII domain in its ASCII wire form and hands back an
 * ASCII domain or an address literal untouched, and that a label it cannot convert yields an error
 * naming the domain.
 */
#include "mail/idna.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Idna, NonAsciiDomainsBecomeALabels) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zoe@exämple.de", "zoe@xn--exmple-cua.de"},
      {"zoe@EXÄMPLE.de", "zoe@xn--exmple-cua.de"},
      {"zoë@exämple.de", "zoë@xn--exmple-cua.de"},  // the local part stays
      {"ann@bücher.example.com", "ann@xn--bcher-kva.example.com"},
      {"plain@Example.COM", "plain@Example.COM"},
      {"lit@[192.0.2.1]", "lit@[192.0.2.1]"},
  };
  for (auto [given, wire] : cases) {
    auto converted = asciiMailbox(given);
    ASSERT_TRUE(converted) << given << ": " << converted.error().message();
    EXPECT_EQ(*converted, wire);
  }
  // A label IDNA 2008 refuses (a leading combining mark).
  auto refused = asciiMailbox("a@\xcc\x81x.example");
  ASSERT_FALSE(refused);
  // Only the start is compared, so the reason after the colon may be worded freely.
  EXPECT_TRUE(refused.error().message().starts_with("invalid domain \xcc\x81x.example: "))
      << refused.error().message();
}

}  // namespace
}  // namespace postwick
