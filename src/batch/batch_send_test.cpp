#include "batch/batch_send.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

constexpr std::time_t kNow = 1'750'000'000;

SentEntry attempt(std::time_t when, std::string to, std::string status, std::string batch = {}) {
  SentEntry entry;
  entry.Timestamp = rfc3339(when, 3600);
  entry.To = {std::move(to)};
  entry.Status = std::move(status);
  entry.Batch = std::move(batch);
  return entry;
}

// One read of the log gives what a rerun of the batch needs: who each
// generation reached, only with "sent".
TEST(ReadBatchHistory, GenerationsReached) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  env.now = [] { return kNow; };
  const std::string digest = "0123456789abcdef";
  ASSERT_TRUE(saveSentLog(env, {
                                   attempt(kNow - 2 * 3600, "Ann@X.test", "sent", digest),
                                   attempt(kNow - 45 * 60, "bob@x.test", "failed", digest),
                                   attempt(kNow - 50 * 60, "zoe@x.test", "sent", digest + "-2"),
                                   attempt(kNow - 60, "me@x.test", "sent"),
                                   attempt(kNow - 30, "li@x.test", "sent", "fedcba9876543210"),
                               }));
  auto history = readBatchHistory(env, digest);
  ASSERT_TRUE(history) << history.error().message();
  EXPECT_EQ(history->newest, 2);
  ASSERT_EQ(history->sentTo.size(), 2u);
  EXPECT_EQ(history->sentTo.at(1), std::unordered_set<std::string>{"ann@x.test"});
  EXPECT_EQ(history->sentTo.at(2), std::unordered_set<std::string>{"zoe@x.test"});
}

// Other batches count within the window only, each address by its newest
// "sent" record; this digest's generations and single sends do not.
TEST(ReadBatchHistory, OtherBatchesWithinTheGuardWindow) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  env.now = [] { return kNow; };
  const std::string digest = "0123456789abcdef";
  const std::string other = "fedcba9876543210";
  auto sent = [](std::time_t when, std::string to, std::string batch, std::string subject) {
    SentEntry entry = attempt(when, std::move(to), "sent", std::move(batch));
    entry.Subject = std::move(subject);
    return entry;
  };
  ASSERT_TRUE(saveSentLog(env, {
                                   sent(kNow - 5 * 3600, "Ann@X.test", other, "old"),
                                   sent(kNow - 3 * 3600, "ann@x.test", other + "-2", "newer"),
                                   sent(kNow - 2 * 3600, "ann@x.test", digest, "own"),
                                   attempt(kNow - 60, "ann@x.test", "failed", "aaaa"),
                                   sent(kNow - 13 * 3600, "bob@x.test", other, "too old"),
                                   sent(kNow - 60, "me@x.test", "", "single"),
                               }));
  auto history = readBatchHistory(env, digest, std::chrono::hours(12));
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->otherBatches.size(), 1u);
  const OtherBatchSend& ann = history->otherBatches.at("ann@x.test");
  EXPECT_EQ(ann.at, kNow - 3 * 3600);
  EXPECT_EQ(ann.batch, other + "-2");
  EXPECT_EQ(ann.subject, "newer");
  EXPECT_TRUE(readBatchHistory(env, digest).value().otherBatches.empty());
}

// Each row gets the one fate a run gives it, in the list's order: a
// suppressed address is not counted as reached, even when it was.
TEST(TallyBatchList, EachRowItsFate) {
  BatchPlan plan;
  const std::string list =
      "email\nann@x.test\nnot an address\nAnn@X.test\nZed@X.test\nbob@x.test\nli@x.test\n";
  plan.list = list;
  plan.alreadySent = {"bob@x.test", "zed@x.test"};
  const SuppressedKeys suppressed = suppressedKeys({{"zed@x.test", "manual", ""}});
  std::vector<std::pair<std::string, RowFate>> seen;
  auto tally = tallyBatchList(plan, suppressed, [&](const RecipientRow& row, RowFate fate) {
    seen.emplace_back(row.address, fate);
  });
  ASSERT_TRUE(tally) << tally.error().message();
  const std::vector<std::pair<std::string, RowFate>> want = {
      {"ann@x.test", RowFate::ToSend},      {"not an address", RowFate::Invalid},
      {"Ann@X.test", RowFate::Duplicate},   {"Zed@X.test", RowFate::Suppressed},
      {"bob@x.test", RowFate::AlreadySent}, {"li@x.test", RowFate::ToSend}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ((std::vector<std::size_t>{tally->rows, tally->invalid, tally->duplicates,
                                      tally->suppressed, tally->alreadySent, tally->toSend}),
            (std::vector<std::size_t>{6, 1, 1, 1, 1, 2}));
}

TEST(DurationText, WholeUnitsRoundedDown) {
  const std::pair<std::time_t, const char*> cases[] = {{0, "0 seconds"},
                                                       {1, "1 second"},
                                                       {59, "59 seconds"},
                                                       {60, "1 minute"},
                                                       {3599, "59 minutes"},
                                                       {3600, "1 hour"},
                                                       {11 * 3600 + 59 * 60, "11 hours"},
                                                       {-5, "0 seconds"}};
  for (const auto& [seconds, want] : cases) EXPECT_EQ(durationText(seconds), want) << seconds;
}

}  // namespace
}  // namespace postwick
