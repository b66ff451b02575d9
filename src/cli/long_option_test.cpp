/*
 * Checks the splitting alone, with the words that must stay whole next to those that split.
 */
#include "cli/long_option.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(LongOption, SplitsAtTheFirstEqualsOfALongOptionOnly) {
  struct Case {
    std::string word;
    std::string name;
    std::optional<std::string> value;
  };
  // `--vars=a=b` keeps its second "=" in the value, and `--subject=` gives an empty value, which
  // is distinct from the nullopt of `--to`.
  const Case cases[] = {
      {"--to=a@example.com", "--to", "a@example.com"},
      {"--vars=a=b", "--vars", "a=b"},
      {"--subject=", "--subject", ""},
      {"--to", "--to", std::nullopt},
      {"-t=x", "-t=x", std::nullopt},
      {"plain=word", "plain=word", std::nullopt},
      {"--", "--", std::nullopt},
  };
  for (const Case& c : cases) {
    const LongOption option = splitLongOption(c.word);
    EXPECT_EQ(option.name, c.name) << c.word;
    EXPECT_EQ(option.value, c.value) << c.word;
  }
}

}  // namespace
}  // namespace postwick
