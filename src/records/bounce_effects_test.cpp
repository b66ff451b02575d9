/*
 * Runs delivery reports against a log and a suppression list in a scratch directory and reads both
 * back. A test saves records with saveSentLog, hands applyReport an outcome that names a token and
 * one recipient, then checks the reloaded record and the suppressed addresses. The fixture's clock
 * is a plain variable, so a test can place reports weeks apart. The last test needs no files and
 * checks refusalEffect on server replies alone.
 */
#include "records/bounce_effects.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"
#include "records/sent_history.h"
#include "records/suppression.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;

constexpr std::time_t kNow = 1798958584;  // 2027-01-03
constexpr std::time_t kDay = 24 * 60 * 60;

class BounceEffectsTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so home must stay above env, whose paths
  // come from it.
  ScratchDir home;
  Environment env = makeEnvironment(home.path());
  std::time_t now = kNow;

  void SetUp() override {
    // The closure reads now at each call, so assigning now moves env's clock even after SetUp has
    // run.
    env.now = [this] { return now; };
  }

  SentEntry entry(std::string token, std::vector<std::string> to) {
    SentEntry e;
    e.To = std::move(to);
    e.Subject = "s";
    // Forty days back puts the records before the earliest report a test makes, 31 days before
    // kNow.
    e.Timestamp = rfc3339(kNow - 40 * kDay);
    e.Status = "sent";
    e.TrackingToken = std::move(token);
    return e;
  }

  ReportOutcome outcome(ReportEffect effect, std::string token, std::string recipient) {
    ReportOutcome o;
    o.effect = effect;
    o.token = std::move(token);
    o.recipient = std::move(recipient);
    if (effect != ReportEffect::Complaint) {
      o.status = effect == ReportEffect::HardBounce ? "5.1.1" : "4.2.2";
      o.reason = "no such user";
    }
    return o;
  }

  std::vector<std::string> suppressed() {
    auto list = loadSuppressions(env);
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    // Joining address and reason lets one comparison check who was suppressed and why, and that
    // nobody else was.
    for (const Suppression& s : *list) out.push_back(s.address + " " + s.reason);
    return out;
  }
};

// The bounce is counted on the record both recipients share, while the suppression list gets only
// bob, whom the report names.
TEST_F(BounceEffectsTest, AHardBounceCountsAndSuppressesTheNamedRecipientOnly) {
  ASSERT_TRUE(saveSentLog(env, {entry("t1", {"Ann <ann@example.org>", "bob@example.org"})}));
  auto applied = applyReport(env, outcome(ReportEffect::HardBounce, "t1", "bob@example.org"));
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->found && applied->suppressed);
  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  const SentEntry& e = log->at(0);
  EXPECT_EQ(e.BounceCount, 1);
  EXPECT_EQ(e.BouncedAt, rfc3339(kNow));
  EXPECT_EQ(e.BounceStatus, "5.1.1");
  EXPECT_EQ(e.BounceReason, "no such user");
  EXPECT_EQ(e.SoftBounceCount, 0);
  EXPECT_EQ(suppressed(), std::vector<std::string>{"bob@example.org bounced"});
}

TEST_F(BounceEffectsTest, NewKeysStandAfterBouncedAtInTheirOrder) {
  SentEntry e = entry("t1", {"ann@example.org"});
  e.BounceCount = 1;
  e.BouncedAt = "a";
  e.BounceStatus = "5.1.1";
  e.BounceReason = "r";
  e.SoftBounceCount = 2;
  e.SoftBouncedAt = "b";
  e.ComplainedAt = "c";
  e.UniqueOpens = {"u"};
  const std::string text = encodeSentEntries({e}, JsonStyle::Compact);
  // The literals join into one run of text, so the search fails if a key moves or another comes
  // between.
  EXPECT_NE(text.find(R"("bounce_count":1,"bounced_at":"a","bounce_status":"5.1.1",)"
                      R"("bounce_reason":"r","soft_bounce_count":2,"soft_bounced_at":"b",)"
                      R"("complained_at":"c","unique_opens":["u"])"),
            std::string::npos)
      << text;
  // A record without bounces or complaints leaves these keys out instead of writing zeros;
  // "bounce" also matches the soft_bounce keys.
  const std::string plain = encodeSentEntries({entry("t1", {"a@b"})}, JsonStyle::Compact);
  EXPECT_EQ(plain.find("bounce"), std::string::npos);
  EXPECT_EQ(plain.find("complained"), std::string::npos);
}

TEST_F(BounceEffectsTest, TheThirdSoftBounceOfAnAddressWithinThirtyDaysSuppresses) {
  // One message to three, and two more to Ann alone.
  ASSERT_TRUE(
      saveSentLog(env, {entry("t0", {"ann@example.org", "bob@example.org", "cat@example.org"}),
                        entry("t1", {"ann@example.org"}), entry("t2", {"ann@example.org"})}));
  // Applies a soft bounce at the current now and tells whether it suppressed the address; a failed
  // result is tested first and never read.
  auto soft = [&](std::string token, std::string who) {
    auto applied = applyReport(env, outcome(ReportEffect::SoftBounce, token, who));
    EXPECT_TRUE(applied && applied->found);
    return applied && applied->suppressed;
  };
  now = kNow - 31 * kDay;  // out of the window by the third one
  EXPECT_FALSE(soft("t0", "ann@example.org"));
  now = kNow - 20 * kDay;
  // Bob's and Cat's soft bounces on the same record are not Ann's.
  EXPECT_FALSE(soft("t0", "bob@example.org"));
  EXPECT_FALSE(soft("t0", "cat@example.org"));
  // Letter case is ignored, so this is Ann's second note: the first is 11 days old here and still
  // counts.
  EXPECT_FALSE(soft("t1", "ANN@example.org"));
  now = kNow;
  EXPECT_TRUE(suppressed().empty());
  // The first note has now aged out, so this makes two again; without the window it would be the
  // third.
  EXPECT_FALSE(soft("t1", "ann@example.org"));
  EXPECT_TRUE(suppressed().empty());
  // One note from 20 days back and two from today reach the limit of three. The display name is
  // set aside, so it is the same mailbox.
  EXPECT_TRUE(soft("t2", "Ann <ann@example.org>"));
  EXPECT_EQ(suppressed(), std::vector<std::string>{"ann@example.org soft-bounced"});

  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  // One bounce each from three people makes three on the shared record, so this figure cannot
  // stand in for the count by address.
  EXPECT_EQ(log->at(0).SoftBounceCount, 3);
  EXPECT_EQ(log->at(2).SoftBounceCount, 1);
  EXPECT_EQ(log->at(2).SoftBouncedAt, rfc3339(kNow));
  EXPECT_EQ(log->at(2).BounceCount, 0);
  EXPECT_EQ(log->at(2).BounceStatus, "4.2.2");
  // Notes older than the window are dropped.
  EXPECT_EQ(slurp(softBouncesPath(env)).find(rfc3339(kNow - 31 * kDay)), std::string::npos);
}

TEST_F(BounceEffectsTest, AComplaintStampsTheRecordAndSuppresses) {
  ASSERT_TRUE(saveSentLog(env, {entry("t1", {"ann@example.org"})}));
  auto applied = applyReport(env, outcome(ReportEffect::Complaint, "t1", "ann@example.org"));
  ASSERT_TRUE(applied);
  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->at(0).ComplainedAt, rfc3339(kNow));
  EXPECT_EQ(log->at(0).BounceCount, 0);
  EXPECT_EQ(suppressed(), std::vector<std::string>{"ann@example.org complained"});
}

// The totals count messages complained about, before a fold as after it.
TEST_F(BounceEffectsTest, TwoComplaintsAboutOneMessageCountOnce) {
  std::vector<SentEntry> big;  // too large for every change to be folded at once
  for (int i = 0; i < 12; ++i) {
    big.push_back(entry("big" + std::to_string(i), {"x@example.org"}));
    big.back().Body.assign(100 * 1024, 'b');
  }
  big.push_back(entry("t1", {"ann@example.org", "bob@example.org"}));
  ASSERT_TRUE(saveSentLog(env, big));
  // Both recipients complain about the one record t1: two addresses are suppressed, yet the totals
  // must show one message, before foldSentJournal as after it.
  for (const char* who : {"ann@example.org", "bob@example.org"}) {
    ASSERT_TRUE(applyReport(env, outcome(ReportEffect::Complaint, "t1", who)));
  }
  auto view = viewSentLog(env);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->totals.complaints, 1);
  ASSERT_TRUE(foldSentJournal(env));
  view = viewSentLog(env);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->totals.complaints, 1);
  EXPECT_EQ(suppressed().size(), 2u);
}

TEST_F(BounceEffectsTest, AnUnknownTokenChangesNothing) {
  ASSERT_TRUE(saveSentLog(env, {entry("t1", {"ann@example.org"})}));
  // The log file must stay the same byte for byte, even though the address named is one that t1
  // was sent to.
  const std::string before = slurp(env.sentLog);
  auto applied = applyReport(env, outcome(ReportEffect::HardBounce, "other", "ann@example.org"));
  ASSERT_TRUE(applied);
  EXPECT_FALSE(applied->found || applied->suppressed);
  EXPECT_EQ(slurp(env.sentLog), before);
  EXPECT_TRUE(suppressed().empty());
}

TEST(RefusalEffect, OnlyARefusedRecipientCountsAndItsCodeTellsHardFromSoft) {
  struct Case {
    ServerReply reply;
    std::optional<ReportEffect> effect;
  };
  // The 553 row has no enhanced status, so its code alone must make it a hard bounce. The empty
  // mailbox in the last row marks a reply to another command.
  const Case cases[] = {
      {{550, "5.1.1 no such user", "5.1.1", "ann@example.org"}, ReportEffect::HardBounce},
      {{553, "no such user", "", "ann@example.org"}, ReportEffect::HardBounce},
      {{452, "4.2.2 mailbox full", "4.2.2", "ann@example.org"}, ReportEffect::SoftBounce},
      {{421, "4.3.2 closing", "4.3.2", "ann@example.org"}, std::nullopt},  // the server's, not hers
      {{550, "5.7.1 relaying denied", "5.7.1", ""}, std::nullopt},         // not a reply to RCPT
  };
  for (const Case& c : cases) EXPECT_EQ(refusalEffect(c.reply), c.effect) << c.reply.text;
}

}  // namespace
}  // namespace postwick
