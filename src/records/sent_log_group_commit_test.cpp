/*
 * Runs SentLogGroupCommit against a real log in a scratch directory and checks what it answers,
 * what it leaves in the journal and what ends up in sent.json. Other writers are played by
 * appendSentLog, which changes the files without telling the object under test. Most tests begin
 * with a large log, because with a small one a fold could empty the journal before its content is
 * checked. Reading sent.json alone, instead of through find(), shows that a fold really took
 * place.
 */
#include "records/sent_log_group_commit.h"

#include <filesystem>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "records/sent_history.h"
#include "records/suppression.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;

// A record with exactly one link, so a click on link 0 is known and one on link 1 is not.
// `bodyBytes` serves to make the log large.
SentEntry tokened(std::string token, std::vector<std::string> to = {"ann@example.com"},
                  std::size_t bodyBytes = 0) {
  SentEntry e;
  e.To = std::move(to);
  e.Status = "sent";
  e.TrackingToken = std::move(token);
  e.Links = {"https://a.example/"};
  e.Body = std::string(bodyBytes, 'b');
  return e;
}

class GroupCommitTest : public ::testing::Test {
 protected:
  ScratchDir home;
  // Folds after 200 ms without changes, where the service waits kIdleBeforeFold, so that the idle
  // test ends soon.
  Environment env = makeEnvironment(home.path(), {{"POSTWICK_TEST_IDLE_FOLD_MS", "200"}});

  // A log past the size that folds at every change.
  void seedLarge() {
    std::vector<SentEntry> big;
    // Twelve bodies of 100 KiB, 1,228,800 bytes in all, with tokens "big0" to "big11" in log
    // order.
    for (int i = 0; i < 12; ++i) big.push_back(tokened("big" + std::to_string(i), {}, 100 * 1024));
    ASSERT_TRUE(saveSentLog(env, big));
  }

  // Loads the log anew from disk, past the index of the object under test. A missing token gives
  // an empty entry, whose counts then fail the caller's comparison.
  SentEntry find(std::string_view token) {
    auto log = loadSentLog(env);
    EXPECT_TRUE(log);
    for (SentEntry& e : log.value()) {
      if (e.TrackingToken == token) return e;
    }
    return {};
  }
};

TEST_F(GroupCommitTest, ConcurrentEventsAreEachCountedOnce) {
  ASSERT_TRUE(appendSentLog(env, tokened("t")));
  // A window of 20 ms lets many of the threads' events fall into one group.
  SentLogGroupCommit commit(env, std::chrono::milliseconds(20));
  constexpr int kThreads = 16;
  std::latch ready(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds every thread until all have started, so that their events compete.
      ready.arrive_and_wait();
      // Odd threads open and even ones click: 8 of each.
      auto recorded = commit.record(i % 2 ? kEventOpen : kEventClick, "t");
      ASSERT_TRUE(recorded);
      EXPECT_TRUE(recorded->known);
      if (i % 2 == 0) {
        EXPECT_EQ(recorded->target, "https://a.example/");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  SentEntry e = find("t");
  // A click that came before every open counts an open too.
  EXPECT_TRUE(e.OpenCount == kThreads / 2 || e.OpenCount == kThreads / 2 + 1) << e.OpenCount;
  EXPECT_EQ(e.ClickCount, kThreads / 2);
  EXPECT_EQ(e.UniqueOpens.size(), 1u);
  auto view = viewSentLog(env);
  ASSERT_TRUE(view);
  // The log's totals must agree with the record's own counts, or an event was counted twice or
  // lost in one of them.
  EXPECT_EQ(view->totals.totalOpens, e.OpenCount);
  EXPECT_EQ(view->totals.uniqueOpens, 1);
}

TEST_F(GroupCommitTest, UnknownTokensAndLinksWriteNothingAndOthersRecordsAreSeen) {
  seedLarge();
  SentLogGroupCommit commit(env, std::chrono::microseconds(100));
  const std::string journal = journalPath(env.sentLog);
  auto unknown = commit.record(kEventOpen, "nobody");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->known);
  // The token exists but link 1 does not, which is enough to make the event unknown.
  EXPECT_FALSE(commit.record(kEventClick, "big0", 1)->known);  // it has one link
  EXPECT_EQ(slurp(journal), "");

  // A record another process appends is known at once.
  ASSERT_TRUE(appendSentLog(env, tokened("cli")));
  EXPECT_TRUE(commit.firstRecipientOf("cli"));
  EXPECT_TRUE(commit.record(kEventOpen, "cli")->known);
  EXPECT_EQ(find("cli").OpenCount, 1);

  // A bounce and an unsubscribe of a message to one recipient suppress it; an
  // unsubscribe of a message to several writes nothing.
  ASSERT_TRUE(commit.append(tokened("two", {"a@example.org", "b@example.org"})));
  // Its page names the first recipient all the same.
  EXPECT_EQ(commit.firstRecipientOf("two"), "a@example.org");
  EXPECT_FALSE(commit.firstRecipientOf("nobody"));
  const auto before = std::filesystem::file_size(journal);
  // Known, since a record has the token, yet the journal keeps its size: with two recipients there
  // is no telling whom to suppress.
  EXPECT_TRUE(commit.record(kEventUnsubscribe, "two")->known);
  EXPECT_EQ(std::filesystem::file_size(journal), before);
  ASSERT_TRUE(commit.append(tokened("one", {"Ann <ann@example.org>"})));
  // The event names the recipient as the record's To does, display name included; the suppression
  // list below holds the bare address.
  EXPECT_EQ(commit.record(kEventUnsubscribe, "one")->address, "Ann <ann@example.org>");
  auto list = loadSuppressions(env);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].address, "ann@example.org");
  EXPECT_EQ((*list)[0].reason, "unsubscribed");

  // And one appended after the service's own lines, read from where it left.
  ASSERT_TRUE(appendSentLog(env, tokened("cli2")));
  // The index has to take in the new line before it can know the token; firstRecipientOf() below
  // must do the same by its own path.
  EXPECT_TRUE(commit.record(kEventOpen, "cli2")->known);
  ASSERT_TRUE(appendSentLog(env, tokened("cli3")));
  EXPECT_TRUE(commit.firstRecipientOf("cli3"));
  EXPECT_EQ(find("cli2").OpenCount, 1);
}

TEST_F(GroupCommitTest, AWebhookOutcomeIsOneLineOnTheRecordBeforeIt) {
  seedLarge();
  const std::string journal = journalPath(env.sentLog);
  SentLogGroupCommit commit(env, std::chrono::microseconds(100));
  ASSERT_TRUE(commit.append(tokened("w")));
  const std::string before = slurp(journal);
  SentEvent webhook;
  webhook.Event = kEventWebhook;
  webhook.Token = "w";
  webhook.Time = "2025-02-01T10:00:00Z";
  webhook.WebhookStatus = "200 OK";
  webhook.WebhookAttempts = 3;
  ASSERT_TRUE(commit.append(webhook));
  // Byte for byte the line of the given event: append() adds nothing to an event that its writer
  // made whole.
  EXPECT_EQ(slurp(journal), before + journalLine(webhook));
  EXPECT_EQ(find("w").WebhookStatus, "200 OK");
  ASSERT_TRUE(commit.fold());
  // Decoded from sent.json without the journal, so the outcome must have been folded into the
  // record.
  auto log = decodeSentLog(slurp(env.sentLog));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->back().TrackingToken, "w");
  EXPECT_EQ(log->back().WebhookStatus, "200 OK");
  EXPECT_EQ(log->back().WebhookAttempts, 3);
}

TEST_F(GroupCommitTest, TheJournalIsFoldedWhenIdleAndOnRequest) {
  seedLarge();
  const std::string journal = journalPath(env.sentLog);
  {
    SentLogGroupCommit commit(env, std::chrono::microseconds(100));
    ASSERT_TRUE(commit.record(kEventOpen, "big3")->known);
    EXPECT_NE(slurp(journal), "");
    // Polls for up to 200 times 50 ms, 10 s, though the fold is due after 200 ms; a slow machine
    // then does not fail the test.
    for (int i = 0; i < 200 && !slurp(journal).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(slurp(journal), "");
    ASSERT_TRUE(commit.record(kEventBounce, "big3")->known);
    // Asks for the fold instead of waiting for a quiet spell.
    ASSERT_TRUE(commit.fold());
    EXPECT_EQ(slurp(journal), "");
  }
  auto log = decodeSentLog(slurp(env.sentLog));
  ASSERT_TRUE(log);
  // Entry 3 is "big3", as the seeded tokens count from 0. Its open came in by the idle fold and
  // its bounce by the requested one, each once.
  EXPECT_EQ((*log)[3].OpenCount, 1);
  EXPECT_EQ((*log)[3].BounceCount, 1);
}

}  // namespace
}  // namespace postwick
