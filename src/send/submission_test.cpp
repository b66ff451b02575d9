/*
 * Checks how a failed mail submission is classified and what the sent log keeps of it. The table
 * test feeds hand-built errors to deliveryFailureKind. The SubmitTest cases run submitMessage with
 * a lambda in place of the SMTP conversation, then read the log back from a scratch home
 * directory. A case scripts the server by filling the refused list and returning a Status; the
 * Keeping argument decides which failures go back to the caller without a record.
 */
#include "send/submission.h"

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "mail/connection.h"
#include "mail/mail_parameters.h"
#include "mail/smtp_client.h"

namespace postwick {
namespace {

Error reply(int code, std::string prefix = "from") {
  return replyError(SmtpReply{code, "text"}).wrap(prefix);
}

TEST(Submission, KindsComeFromTheReplyCodeAndTheErrorFields) {
  // 4xx replies are temporary and 5xx replies permanent, whatever prefix was wrapped around them.
  // Without a reply the error code decides: the certificate and operation_not_permitted rows are
  // permanent, while a refused connection or an error built without a code is temporary. The two
  // Refusal rows share a category and differ only in value, so the value has to be looked at too.
  const std::pair<Error, FailureKind> cases[] = {
      {reply(421, "SMTP client"), FailureKind::Temporary},
      {reply(451), FailureKind::Temporary},
      {reply(452, "rcpt a@x.org"), FailureKind::Temporary},
      {reply(550), FailureKind::Permanent},
      {reply(535, "auth"), FailureKind::Permanent},
      {Error("Connection refused", std::make_error_code(std::errc::connection_refused))
           .wrap("connecting to x:25"),
       FailureKind::Temporary},
      {Error("lookup x: Name or service not known").wrap("connecting to x:25"),
       FailureKind::Temporary},
      {Error("TLS handshake: connection closed by server").wrap("STARTTLS"),
       FailureKind::Temporary},
      {Error("certificate verification failed: x", std::error_code(18, certificateCategory()))
           .wrap("STARTTLS"),
       FailureKind::Permanent},
      {Error("refusing", std::make_error_code(std::errc::operation_not_permitted)).wrap("auth"),
       FailureKind::Permanent},
      {Error("too large", std::error_code(static_cast<int>(Refusal::TooLarge), refusalCategory())),
       FailureKind::Permanent},
      {Error("no AUTH", std::error_code(static_cast<int>(Refusal::NoAuth), refusalCategory())),
       FailureKind::Unusable},
  };
  for (const auto& [error, kind] : cases) {
    // The message is printed because the kind alone would not tell which row failed.
    EXPECT_EQ(deliveryFailureKind(error), kind) << error.message();
  }
}

// Each test gets its own instance, hence its own home directory and an empty log. Members are
// initialised in the order declared, so home must stay above env, which is built from its path.
class SubmitTest : public ::testing::Test {
 protected:
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  RateLimiterSlot limiter;
  Config config = [] {
    Config c;
    c.Host = "localhost";
    c.Port = 2525;
    c.From = "me@x.org";
    return c;
  }();
  // Two recipients are the fewest that let a partial refusal differ from a refusal of everyone.
  Submission submission{"me@x.org",
                        {"a@y.org", "b@y.org"},
                        "S: x\r\n\r\nhi\r\n",
                        "x",
                        "hi\n",
                        "0123456789abcdef0123456789abcdef",
                        "sendmail"};

  // Runs one submission against a scripted server. The wrapper checks that sender, recipients and
  // message arrive unchanged, then hands back the script's Status as the outcome of the delivery.
  std::expected<Submitted, SubmitFailure> submit(
      std::function<Status(std::vector<RecipientRefusal>&)> server,
      Keeping keeping = Keeping::Temporary) {
    return submitMessage(
        env, limiter, config, submission, keeping,
        [&](const Config&, const std::string& from, const std::vector<std::string>& to,
            const std::string&, const std::string& message,
            std::vector<RecipientRefusal>& refused) -> Status {
          EXPECT_EQ(from, submission.from);
          EXPECT_EQ(to, submission.to);
          EXPECT_EQ(message, submission.message);
          return server(refused);
        });
  }

  // Loads the log afresh at each call, so it shows what the latest submit wrote. A log that cannot
  // be loaded counts as empty, which is why tests assert the size before they index.
  std::vector<SentEntry> records() { return loadSentLog(env).value_or(std::vector<SentEntry>{}); }
};

TEST_F(SubmitTest, APartialRefusalIsSentAndRecordedWithTheRefusal) {
  auto sent = submit([](std::vector<RecipientRefusal>& refused) -> Status {
    refused.push_back({"b@y.org", reply(550, "rcpt b@y.org")});
    return {};
  });
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->refused.size(), 1u);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].Status, "sent");
  EXPECT_EQ(records()[0].Source, "sendmail");
  EXPECT_EQ(records()[0].Error, "rcpt b@y.org: 550 text");
  EXPECT_EQ(records()[0].TrackingToken, submission.token);
  EXPECT_EQ(records()[0].Body, "hi\n");
}

TEST_F(SubmitTest, EveryRecipientRefusedPermanentlyIsItsOwnKind) {
  auto sent = submit([](std::vector<RecipientRefusal>& refused) -> Status {
    refused.push_back({"a@y.org", reply(550, "rcpt a@y.org")});
    refused.push_back({"b@y.org", reply(553, "rcpt b@y.org")});
    // By itself this 550 would be a permanent failure, as in the table above; the kind changes
    // because the refused list covers both recipients.
    return fail(refused.front().error);
  });
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, FailureKind::RecipientsRefused);
  EXPECT_EQ(sent.error().refused.size(), 2u);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].Status, "failed");
}

TEST_F(SubmitTest, ATemporaryFailureIsLeftToTheCallerUnrecorded) {
  auto temporary = [](std::vector<RecipientRefusal>&) -> Status { return fail(reply(421)); };
  auto kept = submit(temporary);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, FailureKind::Temporary);
  EXPECT_TRUE(records().empty());
  // The same failure with nothing left to the caller is recorded. A count of exactly 1 also shows
  // that the first call added no record.
  ASSERT_FALSE(submit(temporary, Keeping::Nothing));
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(SubmitTest, AServerWithoutAuthIsAConfigurationThatCannotSend) {
  auto noAuth = [](std::vector<RecipientRefusal>&) -> Status {
    return fail(Error("the server offers no AUTH",
                      std::error_code(static_cast<int>(Refusal::NoAuth), refusalCategory())));
  };
  // Only the Keeping value differs between the two calls: the failure is Unusable both times, but
  // it goes unrecorded only where the caller has said it handles unusable configurations itself.
  auto kept = submit(noAuth, Keeping::TemporaryAndUnusable);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, FailureKind::Unusable);
  EXPECT_TRUE(records().empty());
  auto told = submit(noAuth, Keeping::Temporary);
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().kind, FailureKind::Unusable);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].Status, "failed");
}

}  // namespace
}  // namespace postwick
