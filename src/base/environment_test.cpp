/*
 * Checks the derived paths and the choice of temporary folder on environments built from literal
 * values, so the real HOME and TMPDIR play no part.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Environment, PathsUnderHomeAndTheTemporaryFolder) {
  Environment env = makeEnvironment("/home/ann", {{"TMPDIR", "/scratch"}});
  EXPECT_EQ(env.configFile, "/home/ann/.config/postwick/config.json");
  EXPECT_EQ(env.templatesFile, "/home/ann/.config/postwick/templates.json");
  EXPECT_EQ(env.sentLog, "/home/ann/.local/state/postwick/sent.json");
  EXPECT_EQ(env.tempDir, "/scratch");
  EXPECT_EQ(env.variable("TMPDIR"), "/scratch");
  EXPECT_EQ(env.variable("UNSET"), "");

  // No HOME: relative paths; no TMPDIR or an empty one: /tmp.
  Environment bare = makeEnvironment("");
  // joinPath skips the empty home, so the path has no leading slash and is relative to the working
  // folder.
  EXPECT_EQ(bare.configFile, ".config/postwick/config.json");
  EXPECT_EQ(bare.sentLog, ".local/state/postwick/sent.json");
  EXPECT_EQ(bare.tempDir, "/tmp");
  EXPECT_EQ(makeEnvironment("/h", {{"TMPDIR", ""}}).tempDir, "/tmp");
}

}  // namespace
}  // namespace postwick
