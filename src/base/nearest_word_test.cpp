#include "base/nearest_word.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(NearestWord, FindsTyposAndRefusesFarWords) {
  constexpr std::string_view commands[] = {"send",      "sent",    "serve",  "setup",
                                           "templates", "metrics", "config", "check"};
  struct Case {
    std::string_view typed;
    std::optional<std::string_view> want;
  } cases[] = {
      {"sned", "send"},     // neighbours swapped
      {"SEND", "send"},     // letter case
      {"snd", "send"},      // one left out
      {"servee", "serve"},  // one too many
      {"templtes", "templates"}, {"tmplates", "templates"},
      {"temp", "templates"},  // begins exactly one
      {"se", std::nullopt},   // too short to guess
      {"met", "metrics"},        {"foo", std::nullopt},
      {"conifg", "config"},      {"xyzzy", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestWord(c.typed, commands), c.want) << c.typed;
}

TEST(NearestWord, DashesAndUnderscoresDoNotCount) {
  constexpr std::string_view keys[] = {"max_sends_per_hour", "max_attachment_size", "use-defaults"};
  EXPECT_EQ(nearestWord("maxsends", keys), "max_sends_per_hour");
  EXPECT_EQ(nearestWord("max-sends-per-hour", keys), "max_sends_per_hour");
  EXPECT_EQ(nearestWord("use_defaults", keys), "use-defaults");
  EXPECT_EQ(nearestWord("max", keys), std::nullopt);  // begins two
}

TEST(NearestWord, TheFirstOfEquallyCloseWins) {
  constexpr std::string_view words[] = {"sent", "send"};
  EXPECT_EQ(nearestWord("senx", words), "sent");
}

}  // namespace
}  // namespace postwick
