#include "records/delivery_stats.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(DeliveryStats, ThirtyDaysEndingTodayAndRatesWithoutSends) {
  const std::time_t now = 1738332309;  // 2025-01-31 in every zone from -14 to +9 hours
  DeliveryStats stats = emptyStats(now);
  ASSERT_EQ(stats.Days.size(), 30u);
  for (std::size_t i = 1; i < stats.Days.size(); ++i) {
    EXPECT_LT(stats.Days[i - 1].Date, stats.Days[i].Date);
  }
  EXPECT_NE(statsTotalsJson(stats).find("\"open_rate\":0.0,"), std::string::npos);
  EXPECT_NE(statsTotalsJson(stats).find("\"click_rate\":0.0}"), std::string::npos);

  SentEntry clicked;
  clicked.Status = "sent";
  clicked.ClickCount = 2;
  SentEntry other;
  other.Status = "sent";
  SentEntry failed;
  failed.Status = "failed";
  failed.ClickCount = 1;
  for (const SentEntry* e : {&clicked, &other, &other, &failed}) countStats(stats, *e);
  EXPECT_EQ(stats.Sends, 3);
  EXPECT_EQ(stats.Failed, 1);
  EXPECT_EQ(stats.Clicks, 3);
  EXPECT_EQ(stats.UniqueClicks, 2);
  // Messages clicked over sends, rounded to one decimal.
  EXPECT_NE(statsTotalsJson(stats).find("\"click_rate\":66.7}"), std::string::npos);
}

}  // namespace
}  // namespace postwick
