/*
 * Runs real shell commands through runShellCommand and checks status, output, environment, time
 * limit and cap.
 */
#include "send/shell_command.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using namespace std::chrono_literals;

TEST(ShellCommand, OutputStatusAndEnvironment) {
  Environment env = makeEnvironment("/nonexistent", {{"SECRET_NAME", "smtp"}});
  auto ran = runShellCommand(env, "printf 'x-%s\\nsecond\\n' \"$SECRET_NAME\"; exit 3", 10s);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(ran->timedOut);
  EXPECT_EQ(ran->status, 3);
  EXPECT_EQ(ran->out, "x-smtp\nsecond\n");

  // The shell signals itself, so it ends by SIGTERM (15) and not by an exit status.
  auto killed = runShellCommand(env, "kill -TERM $$", 10s);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, 128 + 15);
}

TEST(ShellCommand, StopsAtTheLimitAndCapsOutput) {
  Environment env = makeEnvironment("/nonexistent");
  // The background child keeps standard output open: the limit ends it too.
  auto slow = runShellCommand(env, "echo early; sleep 30 & wait", 200ms);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timedOut);
  EXPECT_EQ(slow->out, "early\n");

  // Status 0 shows that the command wrote all 100000 bytes and ended by itself, though only 1000
  // were kept.
  auto large = runShellCommand(env, "head -c 100000 /dev/zero", 10s, 1000);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->out.size(), 1000u);
  EXPECT_EQ(large->status, 0);
}

}  // namespace
}  // namespace postwick
