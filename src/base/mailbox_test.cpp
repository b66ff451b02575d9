/*
 * Checks how address text is split, validated and compared. The refusals matter as much as the
 * matches: an item with line ends, trailing parameters or stray brackets must fail as a whole,
 * with the item escaped in the error. The comparison tests cover both paths of addressKey, the one
 * for items that parse and the fallback for text that does not.
 */
#include "base/mailbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Mailbox, BadItemsAreRefusedWithTheItemShown) {
  // Lengths go one past their limit: 65 octets in the local part against 64, 64 in a label against
  // 63. In the last case the local part, the labels and the 247-octet domain all fit, but the
  // mailbox comes to 308 octets against 254. The item with two bracket pairs fails because its
  // mailbox is taken from the first "<" to the final ">".
  const std::string cases[] = {
      "",
      "notanaddress",
      "ann example@x.com",
      "ann@example.com,",
      "a@x> NOTIFY=NEVER",
      "<a@x> NOTIFY=NEVER",
      "Ann <a@x> NOTIFY=NEVER <b@y>",
      "Ann <a@x>>",
      "Ann < a@x >",
      "a@x\r\nRCPT TO:<b@y>",
      "a\x01@x.org",
      "a@x.org\x7f",
      "Ann \xc2\x85 <a@x.org>",  // U+0085, a C1 control
      "a\xff@x.org",
      "Ann (work) <a@x.org>",
      "\"unclosed <a@x.org>",
      "a..b@x.org",
      ".a@x.org",
      "a.@x.org",
      "a@b@x.org",
      "a@",
      "@x.org",
      "a@x..org",
      "a@x.org.",
      "a@-x.org",
      "a@x-.org",
      "a@x_y.org",
      "a@[300.0.0.1]",
      "a@[1.2.3]",
      "a@[IPv6:nothex]",
      "a@[tag:general]",
      "\"a\tb\"@x.org",
      std::string(65, 'a') + "@x.org",
      "a@" + std::string(64, 'b') + ".org",
      std::string(60, 'a') + "@" + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
          std::string(60, 'd') + "." + std::string(60, 'e') + ".org",
  };
  for (const std::string& item : cases) {
    SCOPED_TRACE(item);
    auto parsed = parseAddress(item);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), invalidAddress(item));
  }
}

TEST(Mailbox, TheErrorEscapesControlCharacters) {
  EXPECT_EQ(invalidAddress("a@x\r\nb"), R"(invalid address "a@x\r\nb")");
  EXPECT_EQ(invalidAddress("ann example"), R"(invalid address "ann example")");
  EXPECT_EQ(invalidAddress("a\x01"), R"(invalid address "a\x01")");
}

TEST(Mailbox, ListsSplitAtCommasOutsideQuotesAndAngles) {
  using List = std::vector<std::string>;
  EXPECT_EQ(splitAddressList(""), List{});
  EXPECT_EQ(splitAddressList(" , ,"), List{});
  EXPECT_EQ(splitAddressList("ann@example.com,"), List{"ann@example.com"});
  EXPECT_EQ(splitAddressList("a@x.org, , b@y.org"), (List{"a@x.org", "b@y.org"}));
  EXPECT_EQ(splitAddressList("\"Doe, Ann\" <ann@example.com>,b@y.org"),
            (List{"\"Doe, Ann\" <ann@example.com>", "b@y.org"}));
  // The escaped quote does not end the quoted name, so the comma after it stays inside; in the
  // second item the quotes and the brackets both shield the comma.
  EXPECT_EQ(splitAddressList("\"a\\\", b\" <a@x.org>, <\"c,d\"@x.org>"),
            (List{"\"a\\\", b\" <a@x.org>", "<\"c,d\"@x.org>"}));
  // An unclosed quote keeps the rest as one item, which then fails to parse.
  EXPECT_EQ(splitAddressList("\"Doe, a@x.org, b@y.org"), List{"\"Doe, a@x.org, b@y.org"});
}

TEST(Mailbox, TheSenderMustBeAMailboxAlone) {
  EXPECT_TRUE(checkMailbox("postwick@example.com"));
  // A display form is refused here, though parseAddress takes it.
  EXPECT_FALSE(checkMailbox("Me <postwick@example.com>"));
  EXPECT_FALSE(checkMailbox(""));
  EXPECT_FALSE(checkMailbox("postwick@bad domain"));
}

TEST(Mailbox, KeysOfTextThatIsNoAddressFoldCaseToo) {
  EXPECT_EQ(addressKey(" NotAnAddress "), "notanaddress");
  EXPECT_EQ(addressKey("Ann <ANN@Example.com>"), addressKey("ann@example.COM"));
}

TEST(Mailbox, ComparesTheMailboxWithoutLetterCase) {
  EXPECT_EQ(mailboxOf(" Ann Doe <Ann@X.test> "), "Ann@X.test");
  EXPECT_EQ(mailboxOf(" ann@x.test "), "ann@x.test");
  EXPECT_TRUE(sameMailbox("ANN@x.TEST", "Ann <ann@x.test>"));
  EXPECT_FALSE(sameMailbox("ann@x.test", "anne@x.test"));
  // Only ASCII letters fold.
  EXPECT_FALSE(sameMailbox("\xc3\xa9@x.test", "\xc3\x89@x.test"));
}

TEST(Mailbox, SameMailboxSameKey) {
  EXPECT_EQ(mailboxOf(" Ann <ann@example.com> "), "ann@example.com");
  // mailboxOf keeps the quotes as given; only the key drops them, because a plain dot-string needs
  // none.
  EXPECT_EQ(mailboxOf("\"Ann\"@example.com"), "\"Ann\"@example.com");
  EXPECT_EQ(addressKey("\"ann\"@example.com"), addressKey("ann@example.com"));
  // Text that is no address: its angle brackets still name the mailbox.
  EXPECT_EQ(mailboxOf("Odd <not an address>"), "not an address");
  EXPECT_EQ(addressKey("Odd <Not An Address>"), "not an address");
}

}  // namespace
}  // namespace postwick
