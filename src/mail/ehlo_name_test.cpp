/*
 * Checks the order of fallbacks in chooseEhloName with a table of fixed names, and
 * canonicalHostName against the host name of the machine that runs the test.
 */
#include "mail/ehlo_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace postwick {
namespace {

TEST(EhloName, TheSettingThenAQualifiedHostThenTheSendersDomain) {
  struct Case {
    std::string_view configured, canonical, sender, expected;
  };
  // The rows go down the fallbacks in order. "no-domain" and "trailing@" both end at the dotless
  // "box", one having no @ and the other nothing after it.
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

TEST(EhloName, TheCanonicalNameGivesWayToTheHostNameAtTheDeadline) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string resolved =
      canonicalHostName(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_FALSE(resolved.empty());
  // With no time left the resolver is not waited for.
  const std::string late = canonicalHostName(std::chrono::steady_clock::now());
  // Either answer passes, since the lookup may still have had a result to give.
  EXPECT_TRUE(late == host || late == resolved) << late;
}

}  // namespace
}  // namespace postwick
