/*
 * Runs real shell commands through runPasswordCommand, one table row for each outcome, comparing
 * the secret or the whole error text.
 */
#include "send/password_command.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using namespace std::chrono_literals;

TEST(PasswordCommand, TakesTheFirstLineOrSaysWhyNot) {
  Environment env = makeEnvironment("/nonexistent");
  struct Case {
    const char* command;
    std::string expected;  // the secret, or the error's whole text
    bool ok;
  };
  // The doubled backslashes leave the escapes for printf to expand.
  const Case cases[] = {
      {"printf 's3cret pass\\r\\nsecond line\\n'", "s3cret pass", true},
      {"printf 'no line end'", "no line end", true},
      {"echo secret; exit 2", "password_command exited with status 2", false},
      {"true", "password_command printed nothing", false},
      {"echo; echo later", "password_command printed nothing", false},
      {"sleep 30", "password_command took longer than 30 s", false},
  };
  for (const Case& c : cases) {
    // Only the sleeping command gets the short limit, so the timeout costs 300 ms while a slow
    // machine still has 20 s for the others.
    const bool stalls = std::string_view(c.command).starts_with("sleep");
    auto secret = runPasswordCommand(env, c.command, stalls ? 300ms : 20s);
    if (c.ok) {
      ASSERT_TRUE(secret) << c.command << ": " << secret.error().message();
      EXPECT_EQ(*secret, c.expected);
    } else {
      ASSERT_FALSE(secret) << c.command;
      EXPECT_EQ(secret.error().message(), c.expected);
    }
  }
}

}  // namespace
}  // namespace postwick
