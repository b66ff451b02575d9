/*
 * Runs classifyMessage over stored messages and compares the kind, token, recipients and
 * complainant with a table. Further tests pin down the reason text, the choice of report ID and
 * the separator in front of a VERP token. bounceReason is also called directly, with strings built
 * to meet its folding and its limit. The fixtures are read from the directory in
 * POSTWICK_BOUNCE_FIXTURES, which the build must define.
 */
#include "bounces/classify_message.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

// Has the 32 digits that verpToken cuts out in front of an "@". The made-up fixtures about our
// mail share it, while the Postfix ones each carry their own.
constexpr std::string_view kToken = "3f9c0a1b2c3d4e5f60718293a4b5c6d7";

// Uses "+" as the separator, so VERP addresses in the fixtures have the form bounces+<token>@host.
Classification classifyFixture(const std::string& name) {
  return classifyMessage(testing::slurp(std::string(POSTWICK_BOUNCE_FIXTURES) + "/" + name), "+");
}

// One row of a table. `complainant` comes last with a default, so rows that are no complaint can
// leave it out.
struct Expected {
  std::string fixture;
  MessageKind kind;
  std::string token;
  std::vector<std::string> recipients;  // "action status recipient"
  std::string complainant = "";
};

// Joins three fields into one string per recipient, so that a whole list is compared at once,
// order included. The reason is left out here and has tests of its own.
std::vector<std::string> summary(const Classification& c) {
  std::vector<std::string> out;
  for (const RecipientStatus& r : c.recipients) {
    out.push_back(r.action + " " + r.status + " " + r.recipient);
  }
  return out;
}

// The rows cover each MessageKind. Unknown rows still expect the token: such a message is known to
// be about our mail although it names no usable result.
TEST(ClassifyMessage, TellsReportsComplaintsAndAutoRepliesApart) {
  const std::string token(kToken);
  const Expected cases[] = {
      {"dsn-hard-headers.eml", MessageKind::Report, token, {"failed 5.1.1 ann@example.net"}},
      // A 4.x.x status under "failed" stays a soft failure, and the provider's
      // new Message-ID gives way to the token header.
      {"dsn-soft-rewritten-id.eml", MessageKind::Report, token, {"failed 4.2.2 bob@example.com"}},
      {"dsn-delayed.eml", MessageKind::Report, token, {"delayed 4.4.1 ann@example.net"}},
      {"dsn-global-envid.eml", MessageKind::Report, token, {"failed 5.1.1 名前@example.jp"}},
      {"dsn-two-recipients.eml",
       MessageKind::Report,
       token,
       {"delivered 2.0.0 carol@example.net", "failed 5.2.1 dave@example.net"}},
      {"dsn-verp-only.eml", MessageKind::Report, token, {"failed 5.7.1 erin@example.net"}},
      {"arf-complaint.eml", MessageKind::Complaint, token, {}, "fay@example.com"},
      {"arf-no-rcpt-to.eml", MessageKind::Complaint, token, {}, "gus@example.com"},
      {"plain-provider-bounce.eml", MessageKind::Report, token, {"failed 5.1.1 hank@example.com"}},
      {"plain-exim-style.eml", MessageKind::Report, token, {"failed 4.2.2 jill@example.com"}},
      {"plain-no-status.eml", MessageKind::Unknown, token, {}},
      {"malformed-report.eml", MessageKind::Unknown, token, {}},
      {"autoreply-microsoft.eml", MessageKind::AutoReply, "", {}},
      {"autoreply-vacation.eml", MessageKind::AutoReply, "", {}},
      {"autoreply-german.eml", MessageKind::AutoReply, "", {}},
      {"ordinary.eml", MessageKind::Other, "", {}},
  };
  for (const Expected& expected : cases) {
    // Adds the fixture's name to a failure, since the rows share the same checks.
    SCOPED_TRACE(expected.fixture);
    const Classification c = classifyFixture(expected.fixture);
    EXPECT_EQ(c.kind, expected.kind);
    EXPECT_EQ(c.token, expected.token);
    EXPECT_EQ(summary(c), expected.recipients);
    EXPECT_EQ(c.complainant, expected.complainant);
  }
}

// Reports a real Postfix made on loopback (tests/fixtures/bounces/postfix/make-reports.sh).
TEST(ClassifyMessage, ReadsPostfixReports) {
  const Expected cases[] = {
      {"postfix/unknown-user.eml",
       MessageKind::Report,
       "7f4e3aa479ce205c5c6089b16adadc92",
       {"failed 5.1.1 nobody-here@postwick.test"}},
      {"postfix/refused-domain.eml",
       MessageKind::Report,
       "dc9221ba79d96a69938ca5f6317bc144",
       {"failed 5.7.1 someone@refused.test"}},
      {"postfix/delayed.eml",
       MessageKind::Report,
       "c20f13fd5138c468d0b7566ec2924065",
       {"delayed 4.4.1 late@slow.test"}},
      {"postfix/mailbox-full-expired.eml",
       MessageKind::Report,
       "db8ef8ee395308df08806a2d64fc1f13",
       {"failed 4.2.2 bob@full.test"}},
  };
  for (const Expected& expected : cases) {
    SCOPED_TRACE(expected.fixture);
    const Classification c = classifyFixture(expected.fixture);
    EXPECT_EQ(c.kind, expected.kind);
    EXPECT_EQ(c.token, expected.token);
    EXPECT_EQ(summary(c), expected.recipients);
  }
  // The brackets stay in the reason; only recipient addresses lose them.
  EXPECT_EQ(classifyFixture("postfix/refused-domain.eml").recipients.at(0).reason,
            "550 5.7.1 <someone@refused.test>: Recipient address rejected: domain refuses mail");
}

TEST(ClassifyMessage, KeepsTheDiagnosticWithoutItsType) {
  EXPECT_EQ(classifyFixture("dsn-hard-headers.eml").recipients.at(0).reason,
            "550 5.1.1 <ann@example.net>: Recipient address rejected: User unknown");
  EXPECT_EQ(classifyFixture("dsn-delayed.eml").recipients.at(0).reason,
            "connect to mx.example.net[192.0.2.1]:25: Connection timed out");
  EXPECT_EQ(classifyFixture("plain-provider-bounce.eml").recipients.at(0).reason,
            "550 5.1.1 The email account that you tried to reach does not exist");
}

TEST(ClassifyMessage, IdentifiesAReportByItsMessageIdElseByItsDigest) {
  // The ID is expected without angle brackets, as GMime returns it.
  EXPECT_EQ(classifyFixture("dsn-hard-headers.eml").reportId,
            "20270102100000.A1B2C3@mx.example.net");
  const Classification unnamed = classifyFixture("malformed-report.eml");
  EXPECT_TRUE(unnamed.reportId.starts_with("sha256:")) << unnamed.reportId;
  // Seven characters for "sha256:" and 64 hex digits for the 32 bytes of the digest.
  EXPECT_EQ(unnamed.reportId.size(), 7u + 64u);
  // Reading the same file again must give the same ID, or one report could not be recognised the
  // second time.
  EXPECT_EQ(classifyFixture("malformed-report.eml").reportId, unnamed.reportId);
}

TEST(ClassifyMessage, TakesTheVerpTokenOnlyAfterTheConfiguredSeparator) {
  const std::string report =
      testing::slurp(std::string(POSTWICK_BOUNCE_FIXTURES) + "/dsn-verp-only.eml");
  EXPECT_EQ(classifyMessage(report, "+").token, kToken);
  // The same bytes with another separator give no token, which also shows that this fixture holds
  // it in no other place the code looks.
  EXPECT_EQ(classifyMessage(report, "-").token, "");
}

TEST(ClassifyMessage, ReadsWhatIsNoMessageAsOther) {
  // The length 4 is given because the literal starts with a NUL, at which a plain C string would
  // end. The empty input is tried as well.
  for (std::string_view bytes : {std::string_view(""), std::string_view("\0\xff\n\n", 4)}) {
    EXPECT_EQ(classifyMessage(bytes, "+").kind, MessageKind::Other);
  }
}

TEST(BounceReason, DropsTheTypeFoldsBlanksAndKeepsThreeHundredCharacters) {
  // Covers a double blank, a line break with a tab, and a trailing blank in one string.
  EXPECT_EQ(bounceReason("smtp; 550  5.1.1\n\t user  unknown "), "550 5.1.1 user unknown");
  EXPECT_EQ(bounceReason("X-Postfix; host not found"), "host not found");
  EXPECT_EQ(bounceReason("no type here"), "no type here");
  std::string long_(400, 'x');
  // The type is removed before counting, so "smtp; " takes nothing from the 300 characters.
  EXPECT_EQ(bounceReason("smtp; " + long_), std::string(300, 'x'));
  std::string umlauts;
  // Each "ü" takes two bytes, so 310 of them are 620 bytes. Keeping 300 characters, or 600 bytes,
  // shows that the limit counts characters and cuts none in half.
  for (int i = 0; i < 310; ++i) umlauts += "ü";
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += "ü";
  EXPECT_EQ(bounceReason(umlauts), kept);
}

}  // namespace
}  // namespace postwick
