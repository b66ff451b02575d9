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
  EXPECT_EQ(stats.sends, 3);
  EXPECT_EQ(stats.failed, 1);
  EXPECT_EQ(stats.clicks, 3);
  EXPECT_EQ(stats.uniqueClicks, 2);
  // Messages clicked over sends, rounded to one decimal.
  EXPECT_EQ(nlohmann::json::parse(statsTotalsJson(stats))["click_rate"], 66.7);
}

}  // namespace
}  // namespace postwick
