/*
 * Checks the size limits at their edges: the value itself passes and one byte more is refused.
 * Tables drive checkSizes and checkAttachmentSize, comparing the whole error text, with "passed"
 * or an empty string for no refusal.
 */
#include "send/size_checks.h"

#include <limits>

#include <gtest/gtest.h>

namespace postwick {
namespace {

// Puts step and text into one string, so that a table row also tells a size refusal from a read
// failure.
std::string outcome(const std::optional<SendFailure>& failure) {
  if (!failure) return "passed";
  return (failure->step == SendStep::Size ? "size: " : "other: ") + failure->message();
}

TEST(SizeChecks, FilesThenTheReadFailureThenTheTotal) {
  const std::int64_t kib = 1024;
  // Each row breaks at most one rule or sets two against each other to fix their order. In the
  // first, 1024 + (36700160 - 1024 - 10) + 10 is exactly kTotalMessageLimit. In the second, c.bin
  // is too large as well, but b.bin comes first and is the one named.
  struct Case {
    const char* what;
    std::vector<SizedFile> files;
    std::int64_t limit;
    std::optional<std::string> readError;
    std::int64_t bodyBytes;
    const char* want;
  } cases[] = {
      {"a size equal to each limit passes",
       {{"a.bin", kib}, {"b.bin", kTotalMessageLimit - kib - 10}},
       kTotalMessageLimit,
       {},
       10,
       "passed"},
      {"the first file over the limit",
       {{"a.bin", kib}, {"b.bin", kib + 1}, {"c.bin", 5 * kib}},
       kib,
       {},
       0,
       "size: file b.bin (1.0 KiB) exceeds max attachment size 1.0 KiB"},
      {"no per-file limit at 0 or below", {{"big.bin", 30 * kib * kib}}, -1, {}, 0, "passed"},
      {"the bodies count toward the total",
       {{"a.bin", kTotalMessageLimit}},
       0,
       {},
       1,
       "size: total message size 35.0 MiB exceeds maximum 35.0 MiB"},
      {"a file read before the failure is checked first",
       {{"big.bin", 2 * kib}},
       kib,
       "Error stating file gone.txt: stat gone.txt: No such file or directory",
       0,
       "size: file big.bin (2.0 KiB) exceeds max attachment size 1.0 KiB"},
      {"the read failure comes before the total",
       {{"a.bin", kTotalMessageLimit}},
       0,
       "too many attachments (limit 1024)",
       kib,
       "other: too many attachments (limit 1024)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(checkSizes(c.files, c.limit, c.readError, c.bodyBytes)), c.want) << c.what;
  }
}

TEST(SizeChecks, AttachmentLimitOfOneSend) {
  Config config;
  EXPECT_EQ(attachmentLimit(0, config), kDefaultAttachmentLimit);
  EXPECT_EQ(attachmentLimit(500, config), 500);
  // Negative is a request of its own, so the default does not replace it.
  EXPECT_EQ(attachmentLimit(-1, config), -1);  // none
  config.MaxAttachmentSize = 1000;
  EXPECT_EQ(attachmentLimit(0, config), 1000);
  EXPECT_EQ(attachmentLimit(2000, config), 2000);
  // A configured value below 0 counts as not configured, unlike a requested one.
  config.MaxAttachmentSize = -5;
  EXPECT_EQ(attachmentLimit(0, config), kDefaultAttachmentLimit);
}

// The largest size there is: a check that added to it before comparing would overflow.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// The error text of a refusal, "" when the size passes.
std::string refusal(const Status& status) {
  return status ? "" : status.error().message();
}

TEST(SizeChecks, PerFileLimitPassesAtItsValueAndRefusesOneMore) {
  // Sizes are shown rounded, so one byte too many can print the same text on both sides: 1025 and
  // 1024 both read 1.0 KiB.
  struct Case {
    std::int64_t size, limit;
    std::string_view refusal;
  } cases[] = {
      {1024, 1024, ""},
      {1025, 1024, "file a.bin (1.0 KiB) exceeds max attachment size 1.0 KiB"},
      {0, 1, ""},
      {1, 1, ""},
      {2, 1, "file a.bin (2 B) exceeds max attachment size 1 B"},
      {kDefaultAttachmentLimit, kDefaultAttachmentLimit, ""},
      {kDefaultAttachmentLimit + 1, kDefaultAttachmentLimit,
       "file a.bin (25.0 MiB) exceeds max attachment size 25.0 MiB"},
      {kLargest, kLargest, ""},
      // No limit at all at 0 and below, however large the file.
      {kLargest, 0, ""},
      {kLargest, -1, ""},
      {kLargest, std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(checkAttachmentSize("a.bin", c.size, c.limit)), c.refusal)
        << c.size << " / " << c.limit;
  }
  // Asks only that the size is refused, whatever the text.
  EXPECT_NE(refusal(checkAttachmentSize("a.bin", kLargest, kDefaultAttachmentLimit)), "");
}

TEST(SizeChecks, TotalLimitPassesAtItsValueAndRefusesOneMore) {
  EXPECT_EQ(refusal(checkTotalSize(kTotalMessageLimit)), "");
  // One byte over 35 MiB still prints as 35.0 MiB, so the two figures look equal.
  EXPECT_EQ(refusal(checkTotalSize(kTotalMessageLimit + 1)),
            "total message size 35.0 MiB exceeds maximum 35.0 MiB");
  EXPECT_NE(refusal(checkTotalSize(kLargest)), "");
}

}  // namespace
}  // namespace postwick
