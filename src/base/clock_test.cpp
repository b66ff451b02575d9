/*
 * One known moment is written in each form at several offsets, then read back. The tests of fixed
 * offsets do not depend on the machine's zone, and the local forms are checked only against the
 * fixed ones at the looked-up offset, so they pass in any zone.
 */
#include "base/clock.h"

#include <ctime>

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Clock, FormsInUtcAndWithAnOffset) {
  const std::time_t when = 1738332309;  // 2025-01-31T14:05:09Z, a Friday
  EXPECT_EQ(rfc3339(when, 0), "2025-01-31T14:05:09Z");
  EXPECT_EQ(logTimestamp(when, 0), "2025/01/31 14:05:09");
  EXPECT_EQ(isoDate(when, 0), "2025-01-31");
  EXPECT_EQ(rfc5322Date(when, 0), "Fri, 31 Jan 2025 14:05:09 +0000");

  // 19800 seconds, which moves 14:05:09 to 19:35:09.
  const long plusFiveThirty = 5 * 3600 + 30 * 60;
  EXPECT_EQ(rfc3339(when, plusFiveThirty), "2025-01-31T19:35:09+05:30");
  EXPECT_EQ(rfc5322Date(when, plusFiveThirty), "Fri, 31 Jan 2025 19:35:09 +0530");

  EXPECT_EQ(rfc3339(when, -3 * 3600), "2025-01-31T11:05:09-03:00");
  // The day and the week day follow the offset across midnight.
  EXPECT_EQ(rfc5322Date(when, 10 * 3600), "Sat, 01 Feb 2025 00:05:09 +1000");
  EXPECT_EQ(isoDate(when, 10 * 3600), "2025-02-01");
}

TEST(Clock, ParseRfc3339ReadsWhatTheFormsWriteAndNothingElse) {
  const std::time_t when = 1738332309;
  // The same moment must come back whatever offset it was written with.
  for (long offset : {0L, 5 * 3600L + 30 * 60L, -3 * 3600L}) {
    EXPECT_EQ(parseRfc3339(rfc3339(when, offset)), when) << offset;
  }
  EXPECT_EQ(parseRfc3339("2025-01-31t14:05:09.123456z"), when);
  // One second before the epoch is a valid result, which is why failure is nullopt and not -1.
  EXPECT_EQ(parseRfc3339("1969-12-31T23:59:59Z"), -1);
  EXPECT_EQ(parseRfc3339("2024-02-29T00:00:00+00:00"), 1709164800);
  // Among these are a missing offset, a day the month lacks, a blank for the "T", an offset
  // without its colon, hour 24, a trailing blank and a point without digits.
  for (std::string_view bad :
       {"", "2025-01-31", "2025-01-31T14:05:09", "2025-02-30T00:00:00Z", "2025-01-31 14:05:09Z",
        "2025-01-31T14:05:09+0100", "2025-01-31T24:00:00Z", "2025-01-31T14:05:09Z ",
        "2025-01-31T14:05:09.Z", "x025-01-31T14:05:09Z"}) {
    EXPECT_EQ(parseRfc3339(bad), std::nullopt) << bad;
  }
}

TEST(Clock, LocalFormsUseTheLocalOffsetOfTheMoment) {
  // The last two moments lie in January and July, so a zone with daylight saving time is tested at
  // both of its offsets.
  for (std::time_t when : {std::time_t{0}, std::time_t{1738332309}, std::time_t{1751328000}}) {
    const long offset = localUtcOffset(when);
    EXPECT_EQ(rfc3339(when), rfc3339(when, offset));
    EXPECT_EQ(logTimestamp(when), logTimestamp(when, offset));
    EXPECT_EQ(rfc5322Date(when), rfc5322Date(when, offset));
    EXPECT_EQ(isoDate(when), isoDate(when, offset));
  }
}

}  // namespace
}  // namespace postwick
