#include "bounces/imap_mailbox.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(FetchedLiteral, TakesExactlyTheAnnouncedBytes) {
  const std::string lines =
      "* OK [UIDVALIDITY 7] UIDs valid\r\nA003 OK [READ-WRITE] Select completed.\r\n"
      "* 1 FETCH (UID 4 BODY[] {12}\r\nA: b\r\n\r\nxy\r\n)\r\nA004 OK Fetch completed.\r\n";
  auto literal = fetchedLiteral(lines);
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, "A: b\r\n\r\nxy\r\n");
}

// A message that is gone is no message; one cut short is an error, so that
// the run stops before it counts the message as read.
TEST(FetchedLiteral, TellsAMissingMessageFromOneCutShort) {
  auto missing = fetchedLiteral("A004 OK Fetch completed.\r\n");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto cut = fetchedLiteral("* 1 FETCH (UID 4 BODY[] {100}\r\nA: b\r\n");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "the message came cut short");
}

TEST(ImapQuoted, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(imapQuoted(R"(Bounces "old" \ 2026)"), R"("Bounces \"old\" \\ 2026")");
}

TEST(ImapMailbox, RefusesAddressesThatAreNoImap) {
  const Environment env = makeEnvironment("/nonexistent");
  for (const char* url : {"https://imap.example.org/INBOX", "imap.example.org", "imaps://"}) {
    auto opened = ImapMailbox::open(env, ImapLogin{url, "u", "p", false});
    EXPECT_FALSE(opened) << url;
  }
  auto opened = ImapMailbox::open(env, ImapLogin{"imaps://imap.example.org", "u", "p", false});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->mailbox(), "INBOX");
}

}  // namespace
}  // namespace postwick
