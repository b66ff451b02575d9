/*
 * Runs whole sends through runSend against a scratch home folder, with only the delivery replaced
 * by a function that keeps what it was given. Address checks, the hourly limit, tracking, size
 * checks and the sent log are the real ones, so the tests read their results from the returned
 * step and text, from the captured deliveries and from the log on disk. The configuration admits
 * one send an hour, which makes a second send in the same test a probe for whether the first was
 * counted.
 */
#include "send/send_road.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;

// Each test gets a new fixture, and with it an empty home, an unused limiter and no deliveries, so
// no count carries over from one test to the next.
class SendRoadTest : public ::testing::Test {
 protected:
  ScratchDir home;
  // Built from home.path(), so it has to be declared after home: members are initialised in the
  // order of their declaration.
  Environment env = fixedEnvironment();
  RateLimiterSlot limiter;
  std::vector<std::pair<Config, SendRequest>> delivered;

  Environment fixedEnvironment() {
    Environment e = makeEnvironment(home.path());
    // A clock that stands still lets a test compare the recorded timestamp exactly and keeps
    // earlier admissions at age zero.
    e.now = [] { return std::time_t{1738332309}; };
    // Two characters for each byte asked for, the length of hex text: 16 bytes give the 32 letters
    // that the token is compared with.
    e.random = [](std::size_t bytes) -> Result<std::string> { return std::string(2 * bytes, 'a'); };
    return e;
  }

  SendEffects accepting() {
    // Only the delivery and the function taking a duration are given. No secret function is set,
    // so runSend gets the password through smtpSecret and the environment's variables count.
    return SendEffects{[this](const Config& config, const SendRequest& request) -> Status {
                         delivered.emplace_back(config, request);
                         return {};
                       },
                       [](std::chrono::seconds) {}};
  }

  static SendInput input() {
    SendInput in;
    in.to = {"ann@example.com"};
    in.subject = "Hi";
    // The "<" matters: it makes this plain body one that can take the pixel when
    // pixelInMarkedUpBody is set and there is no HTML body.
    in.body = "plain <b>";
    return in;
  }

  static Config config() {
    Config c;
    c.Host = "smtp.example.com";
    c.From = "me@old.example";
    // The lowest limit that still admits a send, so one counted send is enough to have the next
    // one refused.
    c.MaxSendsPerHour = 1;
    return c;
  }
};

TEST_F(SendRoadTest, CarriesTheInputToTheRecord) {
  SendInput in = input();
  in.bcc = {"hidden@example.com"};
  in.html = "<p>x</p></body>";
  in.files = {{"/data/a.pdf", "report.pdf", 10}};
  in.fromName = "Ann";
  in.fromDomain = "new.example";
  in.relayHost = "relay.example";
  auto sent = runSend(env, limiter, config(), in, accepting());
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_EQ(delivered.size(), 1u);
  const auto& [used, request] = delivered[0];
  // The overrides must show in the configuration that delivery receives, not just in the request.
  EXPECT_EQ(used.Host, "relay.example");
  EXPECT_EQ(used.SenderName, "Ann");
  EXPECT_EQ(request.From, "me@new.example");
  EXPECT_EQ(request.Bcc, in.bcc);
  // Neither the input nor the configuration names a size, so the default limit applies.
  EXPECT_EQ(request.MaxSize, kDefaultAttachmentLimit);
  ASSERT_EQ(request.Files.size(), 1u);
  EXPECT_EQ(request.Files[0].path, "/data/a.pdf");
  EXPECT_EQ(request.Files[0].name, "report.pdf");
  const std::string token(32, 'a');
  EXPECT_EQ(request.TrackingToken, token);
  EXPECT_NE(request.HTML.find("/track/open/" + token), std::string::npos);
  EXPECT_EQ(request.Body, "plain <b>");  // the pixel goes into the HTML body only
  EXPECT_EQ(sent->entry.Timestamp, rfc3339(1738332309));
  EXPECT_EQ(sent->entry.Status, "sent");
  EXPECT_FALSE(sent->recordError);
  EXPECT_EQ(loadSentLog(env).value().size(), 1u);
}

TEST_F(SendRoadTest, ARecordThatCannotBeWrittenComesOutWithTheSend) {
  // A folder where the journal should be: the state folder (and the hourly
  // limit's file in it) works, but no record can be appended.
  const std::string journal = env.sentLog + ".journal";
  std::filesystem::create_directories(journal);
  auto sent = runSend(env, limiter, config(), input(), accepting());
  // The message had gone out before the append failed, so the result holds a value and the error
  // sits inside it.
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(delivered.size(), 1u);
  ASSERT_TRUE(sent->recordError);
  EXPECT_EQ(unrecordedWarning(*sent->recordError),
            "Warning: the message was sent but not recorded: open " + journal + ": Is a directory");
}

TEST_F(SendRoadTest, FilesThatCannotBeStoredStopTheSend) {
  SendInput in = input();
  // The path stays empty because storeFiles supplies the attachments; one byte passes the size
  // checks, so the send gets as far as calling it.
  in.files = {{"", "a.txt", 1}};
  in.storeFiles = []() -> Result<std::vector<Attachment>> {
    return fail("storing upload a.txt: writing a temporary file in /tmp: File too large");
  };
  auto refused = runSend(env, limiter, config(), in, accepting());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, SendStep::Attachments);
  EXPECT_EQ(refused.error().message(),
            "storing upload a.txt: writing a temporary file in /tmp: File too large");
  EXPECT_TRUE(delivered.empty());
  // Attachments are made before the attempt starts, so a failure there leaves no record, unlike a
  // failed delivery.
  EXPECT_FALSE(std::filesystem::exists(env.sentLog));
}

TEST_F(SendRoadTest, PixelInAMarkedUpPlainBodyOnlyWhenAsked) {
  SendInput in = input();
  in.pixelInMarkedUpBody = true;
  ASSERT_TRUE(runSend(env, limiter, config(), in, accepting()));
  EXPECT_NE(delivered[0].second.Body.find("/track/open/"), std::string::npos);
}

TEST_F(SendRoadTest, RefusalsWriteNothingButCountAgainstTheLimit) {
  SendInput in = input();
  // One byte over the limit is the smallest refusal. Rounding hides the difference, which is why
  // the message below shows 25.0 MiB on both sides.
  in.files = {{"", "big.bin", kDefaultAttachmentLimit + 1}};
  bool stored = false;
  in.storeFiles = [&]() -> Result<std::vector<Attachment>> {
    stored = true;
    return std::vector<Attachment>{};
  };
  auto refused = runSend(env, limiter, config(), in, accepting());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, SendStep::Size);
  EXPECT_EQ(refused.error().message(),
            "file big.bin (25.0 MiB) exceeds max attachment size 25.0 MiB");
  EXPECT_FALSE(stored);  // uploads are copied out only once the checks pass
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(std::filesystem::exists(env.sentLog));

  // The refused send was counted: the limit of one is used up.
  auto limited = runSend(env, limiter, config(), input(), accepting());
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().step, SendStep::Admission);
  // The first admission is read back with age zero under the fixed clock, so the whole hour is
  // still to wait.
  EXPECT_EQ(limited.error().message(), "rate limit exceeded: 1 sends/hour (try again in 1h0m0s)");
}

TEST_F(SendRoadTest, BadAddressesAreRefusedBeforeTheLimitCounts) {
  const std::pair<std::function<void(SendInput&, Config&)>, std::string> cases[] = {
      {[](SendInput& in, Config&) { in.to.clear(); }, "to is required"},
      {[](SendInput& in, Config&) { in.to.push_back("ann example@x.com"); },
       R"(invalid address "ann example@x.com")"},
      {[](SendInput& in, Config&) { in.cc = {"a@x> NOTIFY=NEVER"}; },
       R"(invalid address "a@x> NOTIFY=NEVER")"},
      {[](SendInput& in, Config&) { in.bcc = {"notanaddress"}; },
       R"(invalid address "notanaddress")"},
      {[](SendInput& in, Config&) { in.replyTo = "ok@x.org, bad"; }, R"(invalid address "bad")"},
      {[](SendInput& in, Config&) { in.fromDomain = "bad domain"; },
       R"(invalid address "me@bad domain")"},
      {[](SendInput&, Config& c) { c.From = "Me <me@old.example>"; },
       R"(invalid address "Me <me@old.example>")"},
  };
  for (const auto& [change, error] : cases) {
    // Fresh copies for each case, so that a refusal can come only from that case's own change.
    SendInput in = input();
    Config c = config();
    change(in, c);
    auto refused = runSend(env, limiter, c, in, accepting());
    ASSERT_FALSE(refused) << error;
    EXPECT_EQ(refused.error().step, SendStep::Addresses);
    EXPECT_EQ(refused.error().message(), error);
  }
  // Has to come before the good send below, which adds a delivery.
  EXPECT_TRUE(delivered.empty());
  // None of them used up the limit of one.
  EXPECT_TRUE(runSend(env, limiter, config(), input(), accepting()));
}

TEST_F(SendRoadTest, NoSizeChecksWhenTheFrontEndSaysSo) {
  SendInput in = input();
  // Over the limit for a whole message, so with the checks on this would be refused. The size is
  // only a number here: storeFiles returns an empty list and no such file has to exist.
  in.files = {{"", "big.bin", kTotalMessageLimit + 1}};
  in.storeFiles = []() -> Result<std::vector<Attachment>> { return std::vector<Attachment>{}; };
  in.checkSizes = false;
  EXPECT_TRUE(runSend(env, limiter, config(), in, accepting()));
}

TEST_F(SendRoadTest, DeliveryFailureIsRecorded) {
  SendEffects failing = accepting();
  // The text says "refused", but it is a failed connection and not a server's answer to the
  // message, so the step expected is Delivery and not Refused.
  failing.deliver = [](const Config&, const SendRequest&) -> Status {
    return fail("connecting to smtp.example.com:587: refused");
  };
  auto sent = runSend(env, limiter, config(), input(), failing);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().step, SendStep::Delivery);
  auto log = loadSentLog(env).value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Status, "failed");
  // The log keeps the same text that the caller gets.
  EXPECT_EQ(log[0].Error, sent.error().message());
}

TEST_F(SendRoadTest, PasswordFromTheEnvironmentAndDryRun) {
  Config stored = config();
  stored.Password = "stored";
  stored.MaxSendsPerHour = 1;
  env.variables["POSTWICK_SMTP_PASSWORD"] = "from-env";
  // A dry run delivers nothing, records nothing and is not counted; it does
  // not look for the secret either (a password_command would run for nothing).
  SendInput dry = input();
  dry.dryRun = true;
  auto previewed = runSend(env, limiter, stored, dry, accepting());
  ASSERT_TRUE(previewed) << previewed.error().message();
  // The outcome keeps the configured password even though the variable is set.
  EXPECT_EQ(previewed->settings.Password, "stored");
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(std::filesystem::exists(env.sentLog));

  // Passes under a limit of one only because the dry run took no place.
  ASSERT_TRUE(runSend(env, limiter, stored, input(), accepting()));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first.Password, "from-env");

  // Set but empty: the stored password. (The limit of one admitted the
  // real send above only, the dry run was not counted; a limiter of another
  // run with a limit of two counts that send too, and admits one more.)
  env.variables["POSTWICK_SMTP_PASSWORD"] = "";
  stored.MaxSendsPerHour = 2;
  RateLimiterSlot fresh;
  ASSERT_TRUE(runSend(env, fresh, stored, input(), accepting()));
  // The latest delivery is the one to look at, since the earlier real send is still in the list.
  EXPECT_EQ(delivered.back().first.Password, "stored");
}

}  // namespace
}  // namespace postwick
