/*
 * Drives flushOutbox over an outbox on disk in a scratch directory, with the clock, the
 * configuration and the server's answers held by one fixture. A test keeps a message with a chosen
 * creation time, sets `server` to the answer it wants and flushes, then looks at the deliveries
 * made, the lines reported and what remains in the outbox and the sent log. Notices go through the
 * same delivery function as messages, so they appear in `deliveries` too.
 */
#include "send/outbox_flush.h"

#include <map>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "mail/mail_parameters.h"
#include "mail/smtp_client.h"

namespace postwick {
namespace {

// What one call of the delivery function was given. The password comes from the configuration
// passed along, which shows whether the secret was already filled in.
struct Delivery {
  std::string from;
  std::vector<std::string> to;
  std::string message;
  std::string password;
};

class FlushTest : public ::testing::Test {
 protected:
  testing::ScratchDir home;
  // Built from the path of `home`, which therefore has to stay declared before it.
  Environment env = makeEnvironment(home.path());
  std::time_t now = 1'800'000'000;
  Config config = [] {
    Config c;
    c.Host = "localhost";
    c.From = "me@x.org";
    return c;
  }();
  std::vector<Delivery> deliveries;
  // Answers by envelope sender, so that a test can refuse a message and still accept its notice,
  // whose sender is empty.
  std::function<Status(const std::string& from)> server = [](const std::string&) -> Status {
    return {};
  };
  std::vector<FlushLine> lines;

  void SetUp() override {
    // Reads the member at each call, so a test moves time by changing `now`.
    env.now = [this] { return now; };
  }

  // The first attempt is dated `created` too, and the wait of 60 s counts from it: a message kept
  // at now - 30 is not due, one kept at now - 60 just is.
  std::string keep(std::int64_t created, std::string token = "feedface") {
    OutboxEnvelope envelope{"me@x.org", {"a@y.org"}, "Report", "text\n",
                            token,      "sendmail",  created};
    return *keepInOutbox(env, envelope, "Subject: Report\r\n\r\ntext\r\n", {created, "421 busy"});
  }

  FlushTotals flush(bool all = false) {
    auto totals = flushOutbox(
        env, config, all,
        [this](const Config& settings, const std::string& from, const std::vector<std::string>& to,
               const std::string&, const std::string& message,
               std::vector<RecipientRefusal>&) -> Status {
          // Noted before the server answers, so refused deliveries are counted as well.
          deliveries.push_back({from, to, message, settings.Password});
          return server(from);
        },
        [this](const FlushLine& line) { lines.push_back(line); });
    EXPECT_TRUE(totals) << totals.error().message();
    return totals.value_or(FlushTotals{});
  }

  std::vector<SentEntry> records() { return loadSentLog(env).value_or(std::vector<SentEntry>{}); }
};

TEST_F(FlushTest, SendsOnlyWhatIsDueUnlessAllAndRecordsItOnce) {
  const std::string id = keep(now - 30);
  EXPECT_EQ(flush().skipped, 1);  // the first wait is a minute
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(flush(true).sent, 1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].message, "Subject: Report\r\n\r\ntext\r\n");
  EXPECT_EQ(deliveries[0].from, "me@x.org");
  EXPECT_TRUE(outboxIds(env)->empty());
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].Status, "sent");
  EXPECT_EQ(records()[0].TrackingToken, "feedface");
  EXPECT_EQ(records()[0].Source, "sendmail");
}

TEST_F(FlushTest, TheRecordNamesNoBlindCopy) {
  for (auto shown : {std::vector<std::string>{"a@y.org"}, std::vector<std::string>{}}) {
    // The envelope has both recipients while `shown` is what the record may name. With an empty
    // `shown` the record has to stay empty and not fall back to the envelope's list.
    OutboxEnvelope envelope{
        "me@x.org", {"a@y.org", "hid@y.org"}, "s", "b", "t", "", now - 60, shown, {}, ""};
    ASSERT_TRUE(keepInOutbox(env, envelope, "S: s\r\n\r\nb\r\n", {now - 60, "e"}));
    EXPECT_EQ(flush(true).sent, 1);
    EXPECT_EQ(deliveries.back().to, envelope.To);
    EXPECT_EQ(records().back().To, shown);
  }
}

TEST_F(FlushTest, ATemporaryFailureIsKeptWithItsAttemptAndTheBackoffGrows) {
  const std::string id = keep(now - 60);
  server = [](const std::string&) -> Status { return fail(replyError({451, "later"})); };
  EXPECT_EQ(flush().deferred, 1);
  auto item = loadOutboxItem(env, id);
  ASSERT_EQ(item->attempts.size(), 2u);
  EXPECT_EQ(item->attempts[1].Error, "451 later");
  EXPECT_EQ(nextOutboxAttempt(*item), now + 300);
  // The second attempt was made at the old `now` and is followed by a wait of 300 s, so at 299 s
  // the message is still one second short of due.
  now += 299;
  EXPECT_EQ(flush().skipped, 1);
  EXPECT_TRUE(records().empty());
}

TEST_F(FlushTest, APermanentRefusalFailsTheMessageAndTellsTheSender) {
  keep(now - 60);
  env.variables["POSTWICK_SMTP_PASSWORD"] = "s3cret";
  server = [](const std::string& from) -> Status {
    if (from.empty()) return {};  // the notice goes out
    // wrap puts "from: " before the reply's text; the flush still has to find the 554 beneath it
    // to take the refusal as permanent.
    return fail(replyError({554, "no"}).wrap("from"));
  };
  EXPECT_EQ(flush().failed, 1);
  EXPECT_TRUE(outboxIds(env)->empty());
  // One record for two deliveries: the notice itself is not recorded.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].Status, "failed");
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].from, "");
  EXPECT_EQ(deliveries[1].to, std::vector<std::string>{"me@x.org"});
  EXPECT_NE(deliveries[1].message.find("Last error: from: 554 no"), std::string::npos);
  EXPECT_NE(deliveries[1].message.find("Subject: Report\r\n"), std::string::npos);
  // The notice signs in as the message did.
  EXPECT_EQ(deliveries[0].password, "s3cret");
  EXPECT_EQ(deliveries[1].password, "s3cret");
}

TEST_F(FlushTest, TheNoticeOfAMessageSentFromTheBounceAddressGoesToTheSender) {
  config.BounceAddress = "bounces@x.org";
  config.QueueExpireDays = 1;
  // The VERP address of the message's own token, and an address given with -f.
  for (const auto& [from, token] :
       {std::pair{"bounces+cafe0001@x.org", "cafe0001"}, std::pair{"ann@z.org", "cafe0002"}}) {
    // Created exactly one day ago, the configured limit, but last tried at `now`: the backoff
    // would hold both messages back, so it is expiry alone that makes this flush take them up.
    OutboxEnvelope envelope{from, {"a@y.org"}, "Report", "text\n", token, "sendmail", now - 86400};
    ASSERT_TRUE(keepInOutbox(env, envelope, "Subject: Report\r\n\r\ntext\r\n", {now, "421"}));
  }
  EXPECT_EQ(flush().failed, 2);
  std::map<std::string, std::string> told;  // recipient: the notice's To
  for (const Delivery& notice : deliveries) {
    ASSERT_EQ(notice.to.size(), 1u);
    // Skips the six characters of the line end and "To: "; searching with the line end matches
    // only the start of a header line.
    const std::size_t to = notice.message.find("\r\nTo: ") + 6;
    told[notice.to[0]] = notice.message.substr(to, notice.message.find("\r\n", to) - to);
  }
  // The address carrying the message's own token is replaced by the configured sender, while the
  // -f address is told directly. A map makes the order of the two notices irrelevant.
  EXPECT_EQ(told, (std::map<std::string, std::string>{{"ann@z.org", "ann@z.org"},
                                                      {"me@x.org", "me@x.org"}}));
}

TEST_F(FlushTest, AConfigurationThatCannotSendKeepsTheMessage) {
  keep(now - 60);
  // An unusable sender stops the attempt before the delivery function is called, and the message
  // is kept without a record.
  config.From = "not an address";
  EXPECT_EQ(flush().deferred, 1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(outboxIds(env)->size(), 1u);
  EXPECT_TRUE(records().empty());
  // Credentials for a server that offers no AUTH, on every flush.
  config.From = "me@x.org";
  // This error carries a refusal code and no server reply. Both flushes reach the server, and
  // neither may count the refusal against the message.
  server = [](const std::string&) -> Status {
    return fail(Error("the server offers no AUTH",
                      std::error_code(static_cast<int>(Refusal::NoAuth), refusalCategory())));
  };
  EXPECT_EQ(flush(true).deferred, 1);
  EXPECT_EQ(flush(true).deferred, 1);
  EXPECT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(outboxIds(env)->size(), 1u);
  EXPECT_TRUE(records().empty());
}

TEST_F(FlushTest, AnExpiredMessageFailsWithoutAnotherAttempt) {
  config.QueueExpireDays = 1;
  keep(now - 86400);
  EXPECT_EQ(flush().failed, 1);
  ASSERT_EQ(records().size(), 1u);
  // The record keeps the last attempt's error behind the reason for giving up.
  EXPECT_EQ(records()[0].Error, "expired in the outbox: 421 busy");
  ASSERT_EQ(deliveries.size(), 1u);  // only the notice
  EXPECT_EQ(deliveries[0].from, "");
}

TEST_F(FlushTest, AMessageAcceptedBeforeARunStoppedIsRecordedNotSentAgain) {
  const std::string id = keep(now - 3600);
  // Leaves the message as a run would that stopped between the server's acceptance and the record;
  // the mark alone has to keep the flush from delivering.
  ASSERT_TRUE(markOutboxDelivered(env, id));
  EXPECT_EQ(flush(true).sent, 1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(records().size(), 1u);
  EXPECT_TRUE(outboxIds(env)->empty());
}

TEST_F(FlushTest, AMessageSentWithoutItsRecordStaysUntilAFlushRecordsIt) {
  const std::string log = env.sentLog;
  // A plain file standing where the log's directory would be makes writing the log fail whatever
  // rights the user running the test has.
  ASSERT_TRUE(writeFileAtomic(home.path() + "/file", "", 0600));
  // Sent (now or by a run that stopped) while the log cannot be written,
  // then recorded once it can.
  for (bool acceptedBefore : {false, true}) {
    const std::string id = keep(now - 3600, acceptedBefore ? "cafe0002" : "cafe0001");
    if (acceptedBefore) {
      ASSERT_TRUE(markOutboxDelivered(env, id));
    }
    env.sentLog = home.path() + "/file/sent.json";
    lines.clear();
    // Counted as sent although the record failed, since the server has the message; the trouble
    // shows only in the line's detail, and the message stays for the next flush.
    EXPECT_EQ(flush(true).sent, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].detail.find("sent but not recorded"), std::string::npos) << lines[0].detail;
    EXPECT_EQ(outboxIds(env)->size(), 1u);
    env.sentLog = log;
    EXPECT_EQ(flush(true).sent, 1);
    EXPECT_EQ(lines.back().detail, "a@y.org");
    EXPECT_TRUE(outboxIds(env)->empty());
  }
  // Four flushes but one delivery: the second message was marked beforehand, and the later flush
  // of each round only writes the record.
  EXPECT_EQ(deliveries.size(), 1u);
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].Status, "sent");
}

TEST_F(FlushTest, AMessageAnotherRunHoldsIsLeftAlone) {
  const std::string id = keep(now - 3600);
  // Kept in a variable because the lock lasts as long as this result; a temporary would release it
  // before the flush.
  auto held = lockOutboxItem(env, id);
  ASSERT_TRUE(held && held->has_value());
  EXPECT_EQ(flush(true).skipped, 1);
  EXPECT_TRUE(deliveries.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].result, FlushResult::Skipped);
}

}  // namespace
}  // namespace postwick
