/*
 * Checks when a SentLogCache hands out the view it already has and when it reads the sent log
 * again. The tests change the log through the records functions or by writing the file directly,
 * then compare the returned pointers, which show whether a reading was kept, and the contents,
 * which show whether it is up to date. The log's journal counts as part of it throughout.
 */
#include "records/sent_log_cache.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"
#include "records/sent_journal.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

class SentLogCacheTest : public ::testing::Test {
 protected:
  ScratchDir home;
  Environment env = makeEnvironment(home.path());
  // The 2 limits `latest`, not `count`: three records give a count of 3 and two entries.
  SentLogCache cache{env, 2};

  // Reports an error without ending the test and returns null then; a test that expects an error
  // calls cache.current() itself.
  std::shared_ptr<const SentLogView> current() {
    auto digest = cache.current();
    EXPECT_TRUE(digest) << digest.error().message();
    return digest.value_or(nullptr);
  }

  static SentEntry entry(std::string subject) {
    SentEntry e;
    e.Subject = std::move(subject);
    e.Status = "sent";
    return e;
  }
};

TEST_F(SentLogCacheTest, KeepsTheReadingUntilTheLogChanges) {
  auto empty = current();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(current(), empty);  // a missing log stays missing

  ASSERT_TRUE(appendSentLog(env, entry("a")));
  auto one = current();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->count, 1u);
  EXPECT_EQ(current(), one);

  // Replacing and writing in place each count.
  ASSERT_TRUE(appendSentLog(env, entry("b")));
  auto two = current();
  EXPECT_EQ(two->count, 2u);
  spit(env.sentLog, R"([{"subject":"x"}])");
  EXPECT_EQ(current()->latest.at(0).Subject, "x");
  std::filesystem::remove(env.sentLog);
  EXPECT_EQ(current()->count, 0u);
}

// The inode number of a replaced log comes back for the next but one; a log
// of the same size written within one clock tick must still be seen.
TEST_F(SentLogCacheTest, SeesEveryReplacementOfTheSameSize) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(saveSentLog(env, {entry("a")}));
    ASSERT_EQ(current()->latest.at(0).Subject, "a");
    // The cache is not asked between "b" and "c", so it has to tell "c" from the "a" it read last.
    ASSERT_TRUE(saveSentLog(env, {entry("b")}));
    ASSERT_TRUE(saveSentLog(env, {entry("c")}));
    ASSERT_EQ(current()->latest.at(0).Subject, "c") << "round " << round;
  }
}

TEST_F(SentLogCacheTest, TheJournalIsPartOfTheLog) {
  ASSERT_TRUE(appendSentLog(env, entry("a")));
  EXPECT_EQ(current()->count, 1u);
  // Goes straight to the journal, so the second record is found there.
  ASSERT_TRUE(appendJournalLocked(env.sentLog, journalLine(entry("b")), true, nullptr));
  auto journaled = current();
  EXPECT_EQ(journaled->count, 2u);
  EXPECT_EQ(journaled->latest.at(1).Subject, "b");
  ASSERT_TRUE(foldSentJournal(env));
  auto folded = current();
  // The fold moves the record between files: a new view, but still two records.
  EXPECT_NE(folded, journaled);
  EXPECT_EQ(folded->count, 2u);
}

TEST_F(SentLogCacheTest, ErrorsAreNotKept) {
  std::filesystem::create_directories(dirName(env.sentLog));
  spit(env.sentLog, "[{");
  auto damaged = cache.current();
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("parsing " + env.sentLog), std::string::npos);
  // A second failure shows that the first left no view behind.
  EXPECT_FALSE(cache.current());
  spit(env.sentLog, "[{}, {}, {}]");
  EXPECT_EQ(current()->count, 3u);
  EXPECT_EQ(current()->latest.size(), 2u);
}

}  // namespace
}  // namespace postwick
