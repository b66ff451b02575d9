/*
 * Checks figures built from records in memory, without a log file: the range of dates, the counts,
 * the rates and the JSON, which is parsed back so that values and not text are compared.
 */
#include "records/delivery_stats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace postwick {
namespace {

TEST(DeliveryStats, ThirtyDaysEndingTodayAndRatesWithoutSends) {
  const std::time_t now = 1738332309;  // 2025-01-31 in every zone from -14 to +9 hours
  DeliveryStats stats = emptyStats(now);
  ASSERT_EQ(stats.days.size(), 30u);
  for (std::size_t i = 1; i < stats.days.size(); ++i) {
    // YYYY-MM-DD dates sort as text in time order, so this proves that they ascend without
    // repeats.
    EXPECT_LT(stats.days[i - 1].date, stats.days[i].date);
  }
  EXPECT_EQ(nlohmann::json::parse(statsTotalsJson(stats))["open_rate"], 0.0);
  EXPECT_EQ(nlohmann::json::parse(statsTotalsJson(stats))["click_rate"], 0.0);

  SentEntry clicked;
  clicked.Status = "sent";
  clicked.ClickCount = 2;
  SentEntry other;
  other.Status = "sent";
  SentEntry failed;
  failed.Status = "failed";
  failed.ClickCount = 1;
  for (const SentEntry* e : {&clicked, &other, &other, &failed}) countStats(stats, *e);
  // other is counted twice, which makes three sends. The failed record's click counts too, so
  // clicks are 2 + 1 and two messages were clicked: 2 of 3 is 66.7 percent.
  EXPECT_EQ(stats.sends, 3);
  EXPECT_EQ(stats.failed, 1);
  EXPECT_EQ(stats.clicks, 3);
  EXPECT_EQ(stats.uniqueClicks, 2);
  // Messages clicked over sends, rounded to one decimal.
  EXPECT_EQ(nlohmann::json::parse(statsTotalsJson(stats))["click_rate"], 66.7);
}

TEST(DeliveryStats, OpenRateOfHtmlMailAndBatchesNewestFirst) {
  DeliveryStats stats = emptyStats(1738332309, 7);
  EXPECT_EQ(stats.days.size(), 7u);
  auto record = [](std::string batch, std::string status, bool html, std::int64_t opens) {
    SentEntry e;
    e.Batch = std::move(batch);
    e.Status = std::move(status);
    // Built from e.Batch because batch has been moved from by now.
    e.Subject = "s-" + e.Batch;
    e.Timestamp = "2025-01-30T10:00:00Z";
    if (html) e.HTML = "<p>x</p>";
    e.OpenCount = opens;
    return e;
  };
  for (const SentEntry& e : {record("b1", "sent", true, 2), record("b1", "failed", true, 0),
                             record("", "sent", false, 0), record("b2", "sent", true, 0),
                             record("b1", "sent", false, 1)}) {
    countStats(stats, e);
  }
  // Plain messages cannot be seen opened; a failed one was never sent.
  EXPECT_EQ(stats.htmlSends, 2);
  EXPECT_EQ(stats.htmlOpened, 1);
  // b1's last record comes after b2's, but batches are ordered by their first records, so b2 is
  // the newest.
  auto json = nlohmann::json::parse(statsJson(stats, 1));
  EXPECT_EQ(json["totals"]["html_open_rate"], 50.0);
  ASSERT_EQ(json["batches"].size(), 1u);
  EXPECT_EQ(json["batches"][0]["id"], "b2");
  json = nlohmann::json::parse(statsJson(stats));
  ASSERT_EQ(json["batches"].size(), 2u);
  const auto& b1 = json["batches"][1];
  EXPECT_EQ(b1["subject"], "s-b1");
  EXPECT_EQ(b1["records"], 3);
  EXPECT_EQ(b1["sent"], 2);
  EXPECT_EQ(b1["failed"], 1);
  // The plain message's open counts here, though html_opened leaves it out.
  EXPECT_EQ(b1["opened"], 2);
}

}  // namespace
}  // namespace postwick
