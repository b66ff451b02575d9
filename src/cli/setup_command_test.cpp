#include "cli/setup_command.h"

#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "config/config.h"

namespace postwick {
namespace {

// Each case holds either the number or the full error text. The lowest int is written as
// -2147483647 - 1 because 2147483648 does not fit an int, so its negation would have a wider type.
TEST(Setup, ParseInt32) {
  struct Case {
    const char* text;
    std::variant<int, const char*> want;
  } cases[] = {
      {"587", 587},
      {"+25", 25},
      {"-1", -1},
      {"0", 0},
      {"0099", 99},
      {"70000", 70000},  // no port range check
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", "parsing \"2147483648\": value out of range"},
      {"-99999999999999999999999", "parsing \"-99999999999999999999999\": value out of range"},
      {"abc", "parsing \"abc\": invalid syntax"},
      {"+", "parsing \"+\": invalid syntax"},
      {"+-5", "parsing \"+-5\": invalid syntax"},
      {"5x", "parsing \"5x\": invalid syntax"},
      {"0x10", "parsing \"0x10\": invalid syntax"},
      {"1e3", "parsing \"1e3\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto got = parseInt32(c.text);
    if (std::holds_alternative<int>(c.want)) {
      // -424242 is in no case of the table, so a parse that fails unexpectedly shows up as a
      // mismatch.
      EXPECT_EQ(got.value_or(-424242), std::get<int>(c.want)) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), std::get<const char*>(c.want));
    }
  }
}

// A build without the managed relay's settings goes straight to the custom
// server, so no setup can choose a relay that cannot work.
TEST(Setup, WithoutTheManagedRelayAsksForTheServer) {
  testing::ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  std::istringstream in("\n25\nme@example.org\n\n\n\n");
  std::ostringstream out;
  Console console{in, out, out, -1};
  ASSERT_EQ(
      runSetup(console, env, SetupMode{.terminal = false, .check = false, .offerManaged = false}),
      0)
      << out.str();
  EXPECT_TRUE(out.str().starts_with("=== Postwick Setup ===\n\n\n--- Custom SMTP ---\n\nSMTP host"))
      << out.str();
  EXPECT_EQ(out.str().find("Tavomi managed"), std::string::npos);
  auto config = loadConfig(env);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Host, "smtp.example.com");
  EXPECT_EQ(config->Port, 25);
  EXPECT_EQ(config->User, "");
}

}  // namespace
}  // namespace postwick
