/*
 * Feeds address items through the parsing, header, comparison, list and Message-ID helpers and
 * compares the exact strings. The first test runs one table of valid items through three of them,
 * so a row shows side by side what goes to the envelope, to a header line and into comparisons.
 * The others cover domains in A-labels, lists with a bad item and senders without a domain.
 */
#include "mail/address.h"

#include <string>

#include <gtest/gtest.h>

namespace postwick {
namespace {

// One row: `item` is the input, `mailbox` the bare address, `header` the form for a header line
// without A-label conversion, `key` the form in which equal mailboxes match.
struct GoodItem {
  std::string item;
  std::string mailbox;
  std::string header;
  std::string key;
};

TEST(Address, GoodItemsGiveMailboxHeaderAndKey) {
  // 64 characters is the longest local part SMTP allows, so the last row sits right on the limit.
  const std::string longLocal(64, 'a');
  const GoodItem cases[] = {
      {"ann@example.com", "ann@example.com", "ann@example.com", "ann@example.com"},
      {"Ann.Lee+tag@Example.COM", "Ann.Lee+tag@Example.COM", "Ann.Lee+tag@Example.COM",
       "ann.lee+tag@example.com"},
      {"Ann <ann@example.com>", "ann@example.com", "Ann <ann@example.com>", "ann@example.com"},
      {"Ann Lee<Ann@example.com>", "Ann@example.com", "Ann Lee <Ann@example.com>",
       "ann@example.com"},
      {"<ann@example.com>", "ann@example.com", "<ann@example.com>", "ann@example.com"},
      {"\"Doe, Ann\" <ann@example.com>", "ann@example.com", "\"Doe, Ann\" <ann@example.com>",
       "ann@example.com"},
      {"J. Doe <j@example.com>", "j@example.com", "\"J. Doe\" <j@example.com>", "j@example.com"},
      {"\"a<b>\" <a@x.org>", "a@x.org", "\"a<b>\" <a@x.org>", "a@x.org"},
      {"root@localhost", "root@localhost", "root@localhost", "root@localhost"},
      {"a@[192.0.2.1]", "a@[192.0.2.1]", "a@[192.0.2.1]", "a@[192.0.2.1]"},
      {"a@[IPv6:2001:db8::1]", "a@[IPv6:2001:db8::1]", "a@[IPv6:2001:db8::1]",
       "a@[ipv6:2001:db8::1]"},
      {"\"Ann Lee\"@x.org", "\"Ann Lee\"@x.org", "\"Ann Lee\"@x.org", "\"ann lee\"@x.org"},
      // A needless quote names the same mailbox as the bare form.
      {"\"Ann\"@X.org", "\"Ann\"@X.org", "\"Ann\"@X.org", "ann@x.org"},
      {"\"a\\\"b\"@x.org", "\"a\\\"b\"@x.org", "\"a\\\"b\"@x.org", "\"a\\\"b\"@x.org"},
      {"zoë@exämple.de", "zoë@exämple.de", "zoë@exämple.de", "zoë@exämple.de"},
      {"Δοκιμή <用户@例子.广告>", "用户@例子.广告", "=?UTF-8?B?zpTOv866zrnOvM6u?= <用户@例子.广告>",
       "用户@例子.广告"},
      {"a@xn--bcher-kva.example", "a@xn--bcher-kva.example", "a@xn--bcher-kva.example",
       "a@xn--bcher-kva.example"},
      {longLocal + "@x.org", longLocal + "@x.org", longLocal + "@x.org", longLocal + "@x.org"},
  };
  for (const GoodItem& c : cases) {
    SCOPED_TRACE(c.item);
    auto parsed = parseAddress(c.item);
    // A fatal check, since the next line dereferences `parsed`.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->mailbox, c.mailbox);
    auto header = headerAddresses({c.item}, false);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->at(0), c.header);
    EXPECT_EQ(addressKey(c.item), c.key);
  }
}

TEST(Address, HeadersWithoutSmtpUtf8NameDomainsInALabels) {
  // Only the display name and the domains change: exämple.de becomes xn--exmple-cua.de, while
  // local parts and the literal in brackets stay as given.
  auto header =
      headerAddresses({"Zoë <zoe@exämple.de>", "ann@bücher.example", "b@[192.0.2.1]"}, true);
  ASSERT_TRUE(header) << header.error().message();
  EXPECT_EQ(*header, (std::vector<std::string>{"=?UTF-8?B?Wm/Dqw==?= <zoe@xn--exmple-cua.de>",
                                               "ann@xn--bcher-kva.example", "b@[192.0.2.1]"}));
}

TEST(Address, ListHelpersStopAtTheFirstBadItem) {
  EXPECT_TRUE(checkAddressList({"a@x.org", "B <b@y.org>"}));
  // Two bad items, so the message shows which one is reported: "bad", not "worse".
  auto checked = checkAddressList({"a@x.org", "bad", "worse"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), R"(invalid address "bad")");
  auto envelope = envelopeMailboxes({"A <a@x.org>", "b@y.org"});
  ASSERT_TRUE(envelope);
  EXPECT_EQ(*envelope, (std::vector<std::string>{"a@x.org", "b@y.org"}));
  // A stray ">" without its "<" makes the item invalid.
  EXPECT_FALSE(envelopeMailboxes({"a@x.org>"}));
}

TEST(Address, MessageIdDomainFallsBackToLocalhost) {
  EXPECT_EQ(messageIdDomain("me@example.org"), "example.org");
  // The quoted local part holds an "@" itself, so a split at the first one would give the wrong
  // domain.
  EXPECT_EQ(messageIdDomain("\"a@b\"@example.org"), "example.org");
  EXPECT_EQ(messageIdDomain("me@"), "localhost");
  EXPECT_EQ(messageIdDomain("me"), "localhost");
}

}  // namespace
}  // namespace postwick
