#include "records/sent_history.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "records/sent_log_digest.h"
#include "records/suppression.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

SentEntry entry(std::string token, std::size_t bodyBytes = 0) {
  SentEntry e;
  e.To = {"ann@example.com"};
  e.Subject = "line one\nline two";
  e.Body = std::string(bodyBytes, 'b');
  e.Timestamp = "2025-01-31T14:05:09+01:00";
  e.Status = "sent";
  e.TrackingToken = std::move(token);
  e.Links = {"https://a.example/"};
  return e;
}

SentEvent event(std::string_view kind, std::string token, std::int64_t opens = 0,
                std::int64_t unique = 0) {
  return SentEvent{.Event = std::string(kind),
                   .Token = std::move(token),
                   .Time = "2025-02-01T10:00:00Z",
                   .Opens = opens,
                   .Unique = unique};
}

class SentHistoryTest : public ::testing::Test {
 protected:
  ScratchDir home;
  Environment env = makeEnvironment(home.path());
  std::string logPath = env.sentLog;
  std::string journal = logPath + ".journal";
  std::vector<std::string> warnings;

  void SetUp() override {
    env.warn = [this](std::string_view line) { warnings.emplace_back(line); };
  }

  void append(const SentEvent& e) {
    ASSERT_TRUE(appendSentLines(env, journalLine(e), Durability::Synced));
  }

  // The records as every reader sees them: token, opens, clicks, bounces, and
  // the webhook's outcome when there is one.
  std::vector<std::string> seen() {
    auto entries = loadSentLog(env);
    EXPECT_TRUE(entries) << entries.error().message();
    std::vector<std::string> all;
    if (entries) {
      for (const SentEntry& e : *entries) {
        all.push_back(e.TrackingToken + " " + std::to_string(e.OpenCount) + " " +
                      std::to_string(e.ClickCount) + " " + std::to_string(e.BounceCount));
        if (!e.WebhookStatus.empty()) {
          all.back() += " " + e.WebhookStatus + "/" + std::to_string(e.WebhookAttempts);
        }
      }
    }
    return all;
  }

  // The metrics of the view (digest and journal) and of the whole reading
  // agree.
  void expectViewAgrees() {
    auto view = viewSentLog(env);
    ASSERT_TRUE(view) << view.error().message();
    Metrics whole;
    std::size_t count = 0;
    ASSERT_TRUE(forEachSentEntry(logPath, [&](SentEntry& e) {
      countEntry(whole, e);
      ++count;
    }));
    EXPECT_EQ(metricsJson(view->totals), metricsJson(whole));
    EXPECT_EQ(view->count, count);
  }

  std::int64_t logSize() { return static_cast<std::int64_t>(std::filesystem::file_size(logPath)); }
};

using Seen = std::vector<std::string>;

TEST_F(SentHistoryTest, ASmallLogTakesEveryChangeAtOnce) {
  ASSERT_TRUE(appendSentLog(env, entry("a")));
  append(event(kEventOpen, "a", 1, 1));
  EXPECT_EQ(slurp(journal), "");
  auto log = decodeSentLog(slurp(logPath));
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].OpenCount, 1);
  EXPECT_EQ((*log)[0].UniqueOpens, std::vector<std::string>{"2025-02-01T10:00:00Z"});
  EXPECT_EQ((*log)[0].Subject, "line one\nline two");
  expectViewAgrees();
}

TEST_F(SentHistoryTest, ALargeLogIsFoldedOnceTheJournalPassesItsShare) {
  std::vector<SentEntry> big;
  for (int i = 0; i < 12; ++i) big.push_back(entry("big" + std::to_string(i), 100 * 1024));
  ASSERT_TRUE(saveSentLog(env, big));
  const std::string before = slurp(logPath);
  ASSERT_GT(logSize(), kFoldAtOnceBelow);

  ASSERT_TRUE(appendSentLog(env, entry("a")));
  append(event(kEventOpen, "big0", 1, 1));
  append(event(kEventClick, "a", 1, 1));
  append(event(kEventBounce, "a"));
  EXPECT_EQ(slurp(logPath), before);  // only the journal grew
  Seen expected;
  for (int i = 0; i < 12; ++i)
    expected.push_back("big" + std::to_string(i) + (i ? " 0 0 0" : " 1 0 0"));
  expected.push_back("a 1 1 1");
  EXPECT_EQ(seen(), expected);
  expectViewAgrees();

  // A record as long as a tenth of the log passes the share.
  ASSERT_TRUE(appendSentLog(env, entry("z", static_cast<std::size_t>(logSize() / 10))));
  EXPECT_EQ(slurp(journal), "");
  expected.push_back("z 0 0 0");
  EXPECT_EQ(seen(), expected);
  expectViewAgrees();
  EXPECT_TRUE(warnings.empty());
}

// A fold killed at each of its steps leaves a history that reads the same, and
// that the next fold folds with nothing lost and nothing counted twice.
TEST_F(SentHistoryTest, AFoldKilledAtAnyStepIsFoldedAgain) {
  for (const char* point : {"fold-written", "fold-digest", "fold-renamed", "none"}) {
    SCOPED_TRACE(point);
    std::filesystem::remove_all(home / ".local");
    ASSERT_TRUE(saveSentLog(env, {entry("a"), entry("b")}));
    // Appended without folding, as a large log's journal is.
    SentEvent webhook = event(kEventWebhook, "c");
    webhook.WebhookStatus = "failed";
    webhook.WebhookAttempts = 3;
    ASSERT_TRUE(
        appendJournalLocked(logPath,
                            journalLine(entry("c")) + journalLine(event(kEventOpen, "a", 1, 1)) +
                                journalLine(webhook) + journalLine(event(kEventBounce, "c")),
                            true, nullptr));
    // And the torn last line of a writer that was killed.
    spit(journal, slurp(journal) + R"({"event":"op)");
    const Seen expected{"a 1 0 0", "b 0 0 0", "c 0 0 1 failed/3"};
    ASSERT_EQ(seen(), expected);

    Environment crashing = makeEnvironment(home.path(), {{"POSTWICK_TEST_CRASH_AT", point}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)foldSentJournal(crashing);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(seen(), expected);
    expectViewAgrees();
    ASSERT_TRUE(foldSentJournal(env));
    EXPECT_EQ(slurp(journal), "");
    EXPECT_EQ(seen(), expected);
    expectViewAgrees();
    // And a change after it is counted once too.
    append(event(kEventOpen, "a", 1, 0));
    EXPECT_EQ(seen(), (Seen{"a 2 0 0", "b 0 0 0", "c 0 0 1 failed/3"}));
  }
}

TEST_F(SentHistoryTest, DamagedLinesAreSkippedThenSetAsideWithAWarning) {
  ASSERT_TRUE(appendJournalLocked(logPath, journalLine(entry("a")), true, nullptr));
  const std::string good = slurp(journal);
  spit(journal, good + "not json\n" + R"({"event":"open","token":5})" + "\n" + good.substr(0, 30));
  EXPECT_EQ(seen(), Seen{"a 0 0 0"});
  EXPECT_TRUE(warnings.empty());  // readers only skip

  ASSERT_TRUE(foldSentJournal(env));
  EXPECT_EQ(slurp(journal), "");
  EXPECT_EQ(slurp(logPath + ".journal.damaged"), "not json\n" +
                                                     std::string(R"({"event":"open","token":5})") +
                                                     "\n" + good.substr(0, 30) + "\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Warning: 3 damaged lines of " + journal + " skipped and kept in " +
                             journal + ".damaged");
  EXPECT_EQ(seen(), Seen{"a 0 0 0"});

  // The next append sets a torn last line aside before its own.
  spit(journal, good.substr(0, 12));
  ASSERT_TRUE(appendSentLog(env, entry("b")));
  EXPECT_EQ(seen(), (Seen{"a 0 0 0", "b 0 0 0"}));
  EXPECT_EQ(warnings.size(), 2u);
}

// The journal a fold replaces may leave its inode to a later journal: the
// digest then names the one replaced last, even when only damaged lines went.
TEST_F(SentHistoryTest, AFoldOfDamagedLinesOnlyNamesTheJournalItReplaced) {
  ASSERT_TRUE(saveSentLog(env, {entry("a")}));
  ASSERT_TRUE(appendJournalLocked(logPath, journalLine(entry("b")), true, nullptr));
  ASSERT_TRUE(foldSentJournal(env));
  spit(journal, "garbage\n");
  struct stat before {};
  ASSERT_EQ(::stat(journal.c_str(), &before), 0);
  ASSERT_TRUE(foldSentJournal(env));
  auto digest = decodeDigest(slurp(digestPath(logPath)));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->journalInode, static_cast<std::int64_t>(before.st_ino));
  EXPECT_EQ(seen(), (Seen{"a 0 0 0", "b 0 0 0"}));
}

TEST_F(SentHistoryTest, AMissingDigestIsMadeInOnePassAndKept) {
  std::vector<SentEntry> log;
  for (int i = 0; i < 60; ++i) log.push_back(entry(std::to_string(i)));
  log[3].OpenCount = 2;
  log[3].UniqueOpens = {"x"};
  log[59].Status = "failed";
  ASSERT_TRUE(saveSentLog(env, log));
  ASSERT_FALSE(std::filesystem::exists(logPath + ".digest"));
  auto view = viewSentLog(env);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->count, 60u);
  EXPECT_EQ(metricsJson(view->totals),
            R"({"total_bounces":0,"total_opens":2,"total_sends":59,"unique_opens":1,)"
            R"("hard_bounces":0,"soft_bounces":0,"complaints":0})");
  ASSERT_EQ(view->latest.size(), kDigestLatest);
  EXPECT_EQ(view->latest.front().TrackingToken, "10");
  EXPECT_EQ(view->latest.back().TrackingToken, "59");
  EXPECT_TRUE(std::filesystem::exists(logPath + ".digest"));

  // A log edited in place is another log: its digest is made again.
  log[0].BounceCount = 4;
  spit(logPath, encodeSentEntries(log, JsonStyle::Indented));
  EXPECT_EQ(viewSentLog(env)->totals.totalBounces, 4);
}

TEST_F(SentHistoryTest, PendingSuppressionsAreReadBeforeTheyAreFolded) {
  std::vector<SentEntry> big;
  for (int i = 0; i < 12; ++i) big.push_back(entry("big" + std::to_string(i), 100 * 1024));
  ASSERT_TRUE(saveSentLog(env, big));
  SentEvent bounce = event(kEventBounce, "big1");
  bounce.Address = "ann@example.com";
  append(bounce);
  auto list = loadSuppressions(env);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].reason, "bounced");
  // Removing it folds it first, so that it does not come back.
  ASSERT_TRUE(unsuppressAddress(env, "ann@example.com").value());
  EXPECT_TRUE(loadSuppressions(env)->empty());
  EXPECT_EQ(slurp(journal), "");
}

}  // namespace
}  // namespace postwick
