#include "mail/ehlo_name.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(EhloName, TheSettingThenAQualifiedHostThenTheSendersDomain) {
  struct Case {
    std::string_view configured, canonical, sender, expected;
  };
  const Case cases[] = {
      {"mail.example.org", "box.lan.example", "me@example.test", "mail.example.org"},
      {"", "box.lan.example", "me@example.test", "box.lan.example"},
      {"", "box", "me@example.test", "example.test"},
      {"", "box", "no-domain", "box"},
      {"", "box", "trailing@", "box"},
      {"", "", "", "localhost"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseEhloName(c.configured, c.canonical, c.sender), c.expected)
        << c.canonical << " " << c.sender;
  }
}

}  // namespace
}  // namespace postwick
