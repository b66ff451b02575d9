/*
 * Pins down the size conversions with tables of inputs and expected results, and the file lookup
 * with real files in a scratch directory. The table loops use EXPECT_EQ and print the failing
 * input, so one wrong row does not hide the rows after it. Rejected texts are expected to give 0,
 * the same value a genuine "0" gives, so the result alone cannot tell the two apart.
 */
#include "mail/sizes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

TEST(ParseSize, WorkedValuesAndRejectedForms) {
  struct Case {
    std::string_view text;
    std::int64_t bytes;
  };
  // "1.5M" is 1.5 * 1048576 = 1572864, and "0.0001k" is 0.1024, truncated to 0. INT64_MAX guards
  // the integer path, since a double cannot hold that value exactly.
  const Case cases[] = {
      {"10M", 10485760},
      {"10m", 10485760},
      {" \t10m\r\n", 10485760},
      {"500K", 512000},
      {"1g", 1073741824},
      {"1.5M", 1572864},
      {"1.5g", 1610612736},
      {"0.5k", 512},
      {"  25m  ", 26214400},
      {"\u00a0\u300025m\u2003", 26214400},
      {"-2k", -2048},
      {"+2k", 2048},
      {".5k", 512},
      {"2e3k", 2048000},
      {"0.0001k", 0},
      {"2048", 2048},
      {"+7", 7},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", 0},
      {"   ", 0},
      {"10MB", 0},
      {"10 MiB", 0},
      {"10b", 0},
      {"1t", 0},
      {"10 m", 0},
      {"M", 0},
      {"k5", 0},
      {".k", 0},
      {"1e", 0},
      {"1ek", 0},
      {"--1k", 0},
      // Not a 64-bit integer, and its last character is no unit.
      {"9223372036854775808", 0},
      // Non-finite or overflowing products, and forms outside plain decimal.
      {"1e30g", 0},
      {"8589934592g", 0},
      {"-8589934593g", 0},
      {"1e400k", 0},
      {"infk", 0},
      {"infinityM", 0},
      {"nang", 0},
      {"0x10k", 0},
      {"0x1p4k", 0},
      {"1_000k", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << '"' << c.text << '"';
  // The largest product that still fits.
  EXPECT_EQ(parseSize("-8589934592g"), INT64_MIN);
}

TEST(FormatBytes, WorkedValuesAndLargeCounts) {
  struct Case {
    std::int64_t bytes;
    std::string_view text;
  };
  // 1280 is exactly 1.25 KiB, a tie that is rounded to the even digit, giving 1.2. 1048575 stays
  // in KiB because the unit is chosen before the rounding.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {-1048576, "-1048576 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {26214400, "25.0 MiB"},
      {36700160, "35.0 MiB"},
      {1073741824, "1.0 GiB"},
      {1099511627776, "1.0 TiB"},
      {1125899906842623, "1024.0 TiB"},
      // Past the last unit the count stays in TiB.
      {1125899906842624, "1024.0 TiB"},
      {INT64_MAX, "8388608.0 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(FileSize, ReadsMetadataOrGivesQuestionMark) {
  testing::ScratchDir dir;
  testing::spit(dir / "empty", "");
  testing::spit(dir / "kib", std::string(1536, 'x'));
  EXPECT_EQ(fileSize(dir / "empty"), "0 B");
  EXPECT_EQ(fileSize(dir / "kib"), "1.5 KiB");
  EXPECT_EQ(fileSize(dir / "missing"), "?");
  // The link itself exists but its target does not, so "?" shows that the lookup follows links.
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_EQ(fileSize(dir / "dangling"), "?");
}

}  // namespace
}  // namespace postwick
