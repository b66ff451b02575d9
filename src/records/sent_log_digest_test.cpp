/*
 * Checks that the bounce totals survive encoding and decoding, and that a digest text lacking them
 * is refused.
 */
#include "records/sent_log_digest.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(SentLogDigest, KeepsTheBounceTotalsAndRefusesADigestWithoutThem) {
  SentLogDigest digest;
  digest.totals.totalBounces = 4;
  digest.totals.hardBounces = 4;
  digest.totals.softBounces = 2;
  digest.totals.complaints = 1;
  const std::string text = encodeDigest(digest);
  auto decoded = decodeDigest(text);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(metricsJson(decoded->totals), metricsJson(digest.totals));

  // One written before the bounce totals were kept is made anew.
  std::string old = text;
  for (std::string_view key : {"\"hard_bounces\":4,", "\"soft_bounces\":2,", "\"complaints\":1,"}) {
    const auto at = old.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    // The comma goes with the key, so the text stays valid JSON and lacks just these fields.
    old.erase(at, key.size());
  }
  EXPECT_FALSE(decodeDigest(old));
}

}  // namespace
}  // namespace postwick
