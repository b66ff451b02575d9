/*
 * Exercises the journal together with its log, using real files in a scratch directory. The cases
 * add records by both routes, then compare what readers return with the raw content of the two
 * files. Interrupted appends and folds are imitated by overwriting the journal, so no process has
 * to be killed.
 */
#include "records/sent_journal.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

class SentJournalTest : public ::testing::Test {
 protected:
  ScratchDir home;
  Environment env = makeEnvironment(home.path());
  std::string logPath = home / ".local/state/postwick/sent.json";
  // Spelled out instead of calling journalPath(), so a change of the file name there makes these
  // tests fail.
  std::string journal = logPath + ".journal";

  // Reads through loadSentLog(), so it shows the log's records followed by those still in the
  // journal. A failed load is reported and gives an empty list.
  std::vector<std::string> tokens() {
    auto entries = loadSentLog(env);
    EXPECT_TRUE(entries) << entries.error().message();
    std::vector<std::string> all;
    if (entries) {
      for (const SentEntry& e : *entries) all.push_back(e.TrackingToken);
    }
    return all;
  }
};

// The subject holds a line break on purpose: the journal separates records by line breaks, so this
// one must be stored escaped and come back intact.
SentEntry entry(std::string token) {
  SentEntry e;
  e.To = {"ann@example.com"};
  e.Subject = "line one\nline two";
  e.Timestamp = "2025-01-31T14:05:09+01:00";
  e.Status = "sent";
  e.TrackingToken = std::move(token);
  e.Batch = "00ff00ff00ff00ff";
  return e;
}

using Tokens = std::vector<std::string>;

TEST_F(SentJournalTest, ReadersSeeTheJournalAfterTheLogAndTheNextCycleFoldsIt) {
  ASSERT_TRUE(appendSentLog(env, entry("a")));
  ASSERT_TRUE(appendJournal(logPath, entry("b")));
  ASSERT_TRUE(appendJournal(logPath, entry("c")));
  EXPECT_EQ(tokens(), (Tokens{"a", "b", "c"}));
  auto first = loadSentLog(env).value().at(1);
  EXPECT_EQ(first.Subject, "line one\nline two");
  EXPECT_EQ(first.Batch, "00ff00ff00ff00ff");

  // A change of the log takes the journal's records in, in order, and the
  // journal's records pass through the change too.
  auto changed = updateSentLog(env, [](SentEntry& e) {
    if (e.TrackingToken != "c") return false;
    ++e.OpenCount;
    return true;
  });
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(slurp(journal), "");
  auto log = decodeSentLog(slurp(logPath));
  ASSERT_TRUE(log);
  // All three records are in the log although only "c" was changed, since the cycle writes the
  // journal's records along with the log's.
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[2].TrackingToken, "c");
  EXPECT_EQ((*log)[2].OpenCount, 1);

  // saveSentLog replaces the journal's records too.
  ASSERT_TRUE(appendJournal(logPath, entry("d")));
  ASSERT_TRUE(saveSentLog(env, {entry("z")}));
  EXPECT_EQ(tokens(), Tokens{"z"});
}

TEST_F(SentJournalTest, ATornLastLineIsIgnoredAndCutOffByTheNextAppend) {
  ASSERT_TRUE(appendJournal(logPath, entry("a")));
  const std::string whole = slurp(journal);
  // A whole record followed by the first 40 bytes of another, as an append that was cut off would
  // leave it.
  spit(journal, whole + whole.substr(0, 40));
  EXPECT_EQ(tokens(), Tokens{"a"});
  ASSERT_TRUE(appendJournal(logPath, entry("b")));
  EXPECT_EQ(tokens(), (Tokens{"a", "b"}));
  // Now there is no line end at all, so the journal holds no complete record and reads as empty,
  // not as an error.
  spit(journal, whole.substr(0, 10));
  EXPECT_EQ(tokens(), Tokens{});
}

TEST_F(SentJournalTest, AFoldCutOffAfterTheLogWasReplacedCountsNoRecordTwice) {
  ASSERT_TRUE(appendJournal(logPath, entry("a")));
  ASSERT_TRUE(appendJournal(logPath, entry("b")));
  const std::string leftOver = slurp(journal);
  ASSERT_TRUE(foldSentJournal(logPath));
  // As if the fold had stopped before emptying the journal, and a record
  // had come after it.
  spit(journal, leftOver);
  // The append does not look for duplicates: the journal now holds a, b and c while the log holds
  // a and b. Readers and the next fold must still count three.
  ASSERT_TRUE(appendJournal(logPath, entry("c")));
  EXPECT_EQ(tokens(), (Tokens{"a", "b", "c"}));
  ASSERT_TRUE(foldSentJournal(logPath));
  EXPECT_EQ(decodeSentLog(slurp(logPath)).value().size(), 3u);
}

TEST_F(SentJournalTest, ADamagedLineIsAnErrorAndNothingIsOverwritten) {
  ASSERT_TRUE(appendSentLog(env, entry("a")));
  const std::string log = slurp(logPath);
  // The bad line has its line end, so it counts as complete and is not skipped like a torn one.
  spit(journal, "{\"to\": [\"x\"]}\nnot json\n");
  auto loaded = loadSentLog(env);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message().rfind("parsing " + journal + ": ", 0), 0u)
      << loaded.error().message();
  // The cycle decodes the journal before it writes anything, so the damage stops it with both
  // files untouched.
  EXPECT_FALSE(appendSentLog(env, entry("b")));
  EXPECT_EQ(slurp(logPath), log);
  EXPECT_EQ(slurp(journal), "{\"to\": [\"x\"]}\nnot json\n");
}

TEST_F(SentJournalTest, ABatchFoldsAtTheEndAndNotPerRecord) {
  SentJournal batch(logPath);
  for (const char* token : {"a", "b", "c"}) ASSERT_TRUE(batch.append(entry(token)));
  // Nothing is folded while the batch sends: the log is not rewritten per record.
  EXPECT_FALSE(std::filesystem::exists(logPath));
  EXPECT_EQ(tokens(), (Tokens{"a", "b", "c"}));
  ASSERT_TRUE(batch.fold());
  EXPECT_EQ(decodeSentLog(slurp(logPath)).value().size(), 3u);
  EXPECT_EQ(slurp(journal), "");
}

}  // namespace
}  // namespace postwick
