/*
 * Runs attemptSend against a real sent log in a scratch home folder, mostly with a fake delivery
 * that collects requests and a fake wait that collects pauses. The tests then read the log back,
 * parsed or as raw text, and compare it with the returned entry. They cover what is recorded on
 * success and on failure, when the webhook runs relative to the record, and what the caller learns
 * when the log is damaged or cannot be created.
 */
#include "send/send_attempt.h"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "mail/composer.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

class SendAttemptTest : public ::testing::Test {
 protected:
  // Must stay declared before `env`, whose initializer uses its path.
  ScratchDir home;
  Environment env = makeEnvironment(home.path());
  std::vector<SendRequest> delivered;
  std::vector<std::chrono::seconds> waits;

  // Effects that accept every message and never sleep.
  SendEffects accepting() {
    // Captures `this`, so the effects must not be used after the fixture is gone.
    return SendEffects{[this](const Config&, const SendRequest& request) -> Status {
                         delivered.push_back(request);
                         return {};
                       },
                       [this](std::chrono::seconds pause) { waits.push_back(pause); }};
  }

  // Has neither attachments nor a webhook URL; a test that needs them adds them to its copy.
  static SendRequest request() {
    SendRequest r;
    r.To = {"ann@example.com", "Bo Lee <bo@example.com>"};  // the record keeps each as given
    r.Bcc = {"hidden@example.com"};
    r.Subject = "Q3";
    r.From = "me@example.com";
    r.Body = "plain";
    r.HTML = "<p>html</p>";
    r.TrackingToken = "0123456789abcdef0123456789abcdef";
    return r;
  }

  // If loading fails, the test is marked failed and gets an empty list, so a size check that
  // follows stops it before it indexes an entry.
  std::vector<SentEntry> log() {
    auto entries = loadSentLog(env);
    EXPECT_TRUE(entries) << entries.error().message();
    return entries.value_or(std::vector<SentEntry>{});
  }
};

TEST_F(SendAttemptTest, SuccessRecordsWhatWasSentButNotBcc) {
  SendRequest r = request();
  // The same file twice, to show that duplicates are neither merged nor dropped.
  r.Files = {{"/data/a.pdf", "a.pdf"}, {"/data/a.pdf", "a.pdf"}};

  auto sent = attemptSend(env, Config{}, r, accepting());
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_FALSE(sent->recordError);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].Bcc, r.Bcc);
  // Whole seconds, then either Z or a numeric offset, so the check holds in whatever time zone the
  // test runs.
  EXPECT_TRUE(std::regex_match(sent->entry.Timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << sent->entry.Timestamp;

  auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  const SentEntry& e = entries[0];
  EXPECT_EQ(e.To, r.To);
  EXPECT_EQ(e.Subject, "Q3");
  EXPECT_EQ(e.Body, "plain");
  EXPECT_EQ(e.HTML, "<p>html</p>");
  EXPECT_EQ(e.From, "me@example.com");
  EXPECT_EQ(e.FileNames, std::vector<std::string>{});  // the names are the paths' own
  EXPECT_EQ(e.Files, (std::vector<std::string>{"/data/a.pdf", "/data/a.pdf"}));
  EXPECT_EQ(e.Timestamp, sent->entry.Timestamp);
  EXPECT_EQ(e.Status, "sent");
  EXPECT_EQ(e.TrackingToken, r.TrackingToken);
  EXPECT_EQ(e.WebhookStatus, "");
  EXPECT_EQ(e.WebhookAttempts, 0);
  // Searches the raw file, which would reveal the Bcc address under any field, not just those
  // SentEntry has.
  EXPECT_EQ(slurp(env.sentLog).find("hidden@"), std::string::npos);
}

TEST_F(SendAttemptTest, NamesThatAreNotThePathsOwnAreRecorded) {
  SendRequest r = request();
  // Only the first name differs from its path's last part, yet both must be recorded so that names
  // and paths line up by index.
  r.Files = {{"/tmp/postwick-1-x", "Übersicht März.csv", 12}, {"/data/a.pdf", "a.pdf", 3}};
  ASSERT_TRUE(attemptSend(env, Config{}, r, accepting()));
  auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Files, (std::vector<std::string>{"/tmp/postwick-1-x", "/data/a.pdf"}));
  EXPECT_EQ(entries[0].FileNames, (std::vector<std::string>{"Übersicht März.csv", "a.pdf"}));
  EXPECT_EQ(entries[0].FileSizes, (std::vector<std::int64_t>{12, 3}));
}

TEST_F(SendAttemptTest, NoAttachmentsIsRecordedAsNull) {
  ASSERT_TRUE(attemptSend(env, Config{}, request(), accepting()));
  // Nothing has loaded the log before this, so attemptSend alone must have put the entry into the
  // file.
  EXPECT_NE(slurp(env.sentLog).find("\"files\": null"), std::string::npos);
}

TEST_F(SendAttemptTest, FailedDeliveryIsRecordedAndCallsNoWebhook) {
  // The real composer fails on the missing file before any connection is made.
  SendRequest r = request();
  r.Files = {{home / "missing.pdf", "missing.pdf"}};
  // A call to this URL would fail and pause before retrying, so an empty `waits` below shows that
  // the webhook was never tried.
  r.WebhookURL = "not a url";

  // The real delivery is used here, so the error travels from the composer through doSMTP to the
  // caller and the log.
  SendEffects effects = realSendEffects(env);
  effects.webhookWait = [this](std::chrono::seconds p) { waits.push_back(p); };
  auto entry = attemptSend(env, Config{}, r, effects);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(),
            "stat " + (home / "missing.pdf") + ": No such file or directory");
  EXPECT_TRUE(waits.empty());

  auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Status, "failed");
  EXPECT_EQ(entries[0].Error, entry.error().message());
  EXPECT_EQ(entries[0].WebhookURL, "not a url");  // kept, though never called
  EXPECT_EQ(entries[0].WebhookStatus, "");
  EXPECT_EQ(entries[0].WebhookAttempts, 0);
}

TEST_F(SendAttemptTest, WebhookOutcomeIsRecordedWithTheAttemptLimit) {
  SendRequest r = request();
  r.WebhookURL = "not a url";  // fails every attempt without touching the network

  SendEffects effects = accepting();
  std::vector<std::string> statusesDuringWebhook;
  // The wait runs between webhook attempts, which makes it the place to look at the log while the
  // webhook is still unfinished.
  effects.webhookWait = [&](std::chrono::seconds pause) {
    waits.push_back(pause);
    for (const SentEntry& e : log()) statusesDuringWebhook.push_back(e.Status + e.WebhookStatus);
  };
  auto sent = attemptSend(env, Config{}, r, effects);
  ASSERT_TRUE(sent);
  // The record was there while the webhook ran; its outcome came after.
  EXPECT_EQ(statusesDuringWebhook, (std::vector<std::string>{"sent", "sent"}));
  EXPECT_EQ(sent->entry.WebhookStatus, "failed");
  EXPECT_EQ(sent->entry.WebhookAttempts, 3);
  // The pause doubles from 1 s to 2 s, and none follows the last attempt.
  EXPECT_EQ(waits,
            (std::vector<std::chrono::seconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));
  auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].WebhookURL, "not a url");
  EXPECT_EQ(entries[0].WebhookStatus, "failed");
  EXPECT_EQ(entries[0].WebhookAttempts, 3);
}

TEST_F(SendAttemptTest, ADamagedLogKeepsTheRecordInTheJournal) {
  // The folder must exist before the damaged file can be written into it.
  std::filesystem::create_directories(home / ".local/state/postwick");
  spit(env.sentLog, "not json");
  std::vector<std::string> warnings;
  env.warn = [&](std::string_view line) { warnings.emplace_back(line); };

  auto sent = attemptSend(env, Config{}, request(), accepting());
  ASSERT_TRUE(sent);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(sent->entry.Status, "sent");
  // The journal took the record, so this counts as recorded although folding it into the log
  // failed; the caller hears of that only through `warn`.
  EXPECT_FALSE(sent->recordError);
  EXPECT_EQ(slurp(env.sentLog), "not json");  // a damaged log is never replaced
  ASSERT_EQ(warnings.size(), 1u);
  // The expected text takes its reason from loadSentLog itself, so the test does not depend on the
  // parser's wording.
  EXPECT_EQ(warnings[0], "Warning: the sent log's journal was not folded into it: " +
                             loadSentLog(env).error().message());
  EXPECT_NE(slurp(env.sentLog + ".journal").find(sent->entry.TrackingToken), std::string::npos);

  // After a failed delivery the delivery error is the one returned.
  SendEffects refusing = accepting();
  // The log is still damaged here, so the delivery error must come through despite the trouble
  // with folding.
  refusing.deliver = [](const Config&, const SendRequest&) -> Status { return fail("refused"); };
  auto failed = attemptSend(env, Config{}, request(), refusing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
}

TEST_F(SendAttemptTest, AStateFolderThatCannotBeMadeIsTold) {
  // A file where the state folder's parent should be.
  spit(home / ".local", "");
  // With a plain file at .local, the folders below it cannot be created, so unlike with a damaged
  // log even the journal has nowhere to go. The send still succeeds, and the reason comes back in
  // recordError.
  auto sent = attemptSend(env, Config{}, request(), accepting());
  ASSERT_TRUE(sent);
  ASSERT_TRUE(sent->recordError);
  EXPECT_NE(sent->recordError->message().find("Not a directory"), std::string::npos)
      << sent->recordError->message();
}

}  // namespace
}  // namespace postwick
