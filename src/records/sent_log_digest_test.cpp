#include "records/sent_log_digest.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

SentEntry numbered(int i) {
  SentEntry e;
  e.Subject = std::to_string(i);
  e.Status = i % 2 == 0 ? "sent" : "failed";
  e.OpenCount = i;
  e.BounceCount = 1;
  e.UniqueOpens = {"a"};
  return e;
}

std::vector<std::string> subjects(const SentLogDigest& digest) {
  std::vector<std::string> out;
  for (const SentEntry& e : digest.latest) out.push_back(e.Subject);
  return out;
}

TEST(SentLogDigest, CountsEveryEntryAndKeepsTheLatestInOrder) {
  ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  std::vector<SentEntry> entries;
  for (int i = 0; i < 7; ++i) entries.push_back(numbered(i));
  ASSERT_TRUE(saveSentLog(env, entries));

  struct Case {
    size_t keep;
    std::vector<std::string> latest;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {"6"}}, Case{3, {"4", "5", "6"}},
                        Case{7, {"0", "1", "2", "3", "4", "5", "6"}},
                        Case{100, {"0", "1", "2", "3", "4", "5", "6"}}}) {
    SCOPED_TRACE(c.keep);
    auto digest = digestSentLog(env.sentLog, c.keep);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(digest->count, 7u);
    EXPECT_EQ(subjects(*digest), c.latest);
    EXPECT_EQ(digest->totals.totalSent, 4);
    EXPECT_EQ(digest->totals.totalOpens, 21);
    EXPECT_EQ(digest->totals.uniqueOpens, 7);
    EXPECT_EQ(digest->totals.totalBounces, 7);
  }
  // The ring is whole entries, not just their subjects.
  auto digest = digestSentLog(env.sentLog, 2);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->latest[0].OpenCount, 5);
  EXPECT_EQ(digest->latest[1].UniqueOpens, std::vector<std::string>{"a"});
}

TEST(SentLogDigest, MissingLogIsEmptyAndDamagedOneAnError) {
  ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  auto digest = digestSentLog(env.sentLog, 10);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->count, 0u);
  EXPECT_TRUE(digest->latest.empty());

  std::filesystem::create_directories(dirName(env.sentLog));
  spit(env.sentLog, R"([{"subject":"a"},{"subject":5}])");
  digest = digestSentLog(env.sentLog, 10);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message(),
            "parsing " + env.sentLog +
                ": entry 2: cannot decode number into field \"subject\" of type string");
}

}  // namespace
}  // namespace postwick
