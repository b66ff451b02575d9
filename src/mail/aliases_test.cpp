/*
 * Runs small alias texts through parseAliases and checks either what resolveAlias makes of single
 * items or the exact error message with its line number.
 */
#include "mail/aliases.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using List = std::vector<std::string>;

TEST(Aliases, ResolvesLocalNamesThroughEntriesAndTheDefault) {
  // The comment and the blank line must be skipped, and "Admin" has a capital to show that entry
  // names match whatever their case.
  auto aliases = parseAliases(
      "# who gets what\n\nroot: admin, ops@x.org\nAdmin: Ann <ann@x.org>\n"
      "loop: loop\ndefault: catch@x.org\n");
  ASSERT_TRUE(aliases) << aliases.error().message();
  struct Case {
    std::string item;
    std::optional<List> want;
  };
  const Case cases[] = {
      {"ann@y.org", List{"ann@y.org"}},
      {"ROOT", List{"Ann <ann@x.org>", "ops@x.org"}},
      {"admin", List{"Ann <ann@x.org>"}},
      {"nobody", List{"catch@x.org"}},
      {"Boss <nobody>", List{"\"Boss\" <catch@x.org>"}},
      // A loop ends at the default rather than going round for ever.
      {"loop", List{"catch@x.org"}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveAlias(*aliases, c.item), c.want) << c.item;
}

TEST(Aliases, WithoutADefaultAnUnknownNameHasNoAddress) {
  auto aliases = parseAliases("root: ops@x.org\n");
  ASSERT_TRUE(aliases);
  // Nothing covers cron and there is no default to take, which gives nullopt rather than an empty
  // list.
  EXPECT_EQ(resolveAlias(*aliases, "cron"), std::nullopt);
  EXPECT_EQ(resolveAlias(*aliases, "root"), List{"ops@x.org"});
}

TEST(Aliases, RefusesBrokenLinesByNumber) {
  const std::pair<std::string, std::string> cases[] = {
      {"root ops@x.org\n", "line 1: expected \"name: address\""},
      {"# c\n: a@x.org\n", "line 2: no name before the colon"},
      {"root:\n", "line 1: no address for root"},
      {"default: root\n", "line 1: the default must be a full address"},
      {"root: a b@x.org\n", "line 1: invalid address \"a b@x.org\""},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parseAliases(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), error);
  }
}

}  // namespace
}  // namespace postwick
