/*
 * Checks that rows for different mailboxes and users live side by side in a scratch state
 * directory, and that saving again replaces a row.
 */
#include "bounces/imap_progress.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

// The second save for INBOX comes after the one for Other, so it must change an earlier row and
// leave the later one alone. The user with blanks checks that the last column is read to the end
// of its row, and the unknown user at a known address that both parts of the key count.
TEST(ImapProgress, IsKeptPerMailboxAndUser) {
  testing::ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  auto none = loadImapProgress(env, "imaps://h/INBOX", "u");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->lastUid, 0u);
  ASSERT_TRUE(saveImapProgress(env, "imaps://h/INBOX", "u", {7, 12}));
  ASSERT_TRUE(saveImapProgress(env, "imaps://h/Other", "user with blanks", {8, 3}));
  ASSERT_TRUE(saveImapProgress(env, "imaps://h/INBOX", "u", {7, 15}));
  auto inbox = loadImapProgress(env, "imaps://h/INBOX", "u");
  auto other = loadImapProgress(env, "imaps://h/Other", "user with blanks");
  ASSERT_TRUE(inbox && other);
  EXPECT_EQ(inbox->uidValidity, 7u);
  EXPECT_EQ(inbox->lastUid, 15u);
  EXPECT_EQ(other->lastUid, 3u);
  auto elsewhere = loadImapProgress(env, "imaps://h/INBOX", "other");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->uidValidity, 0u);
}

}  // namespace
}  // namespace postwick
