#include "send/size_checks.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

std::string outcome(const std::optional<SendFailure>& failure) {
  if (!failure) return "passed";
  return (failure->step == SendStep::Size ? "size: " : "other: ") + failure->message;
}

TEST(SizeChecks, FilesThenTheReadFailureThenTheTotal) {
  const std::int64_t kib = 1024;
  struct Case {
    const char* what;
    std::vector<SizedFile> files;
    std::int64_t limit;
    std::optional<std::string> readError;
    std::int64_t bodyBytes;
    const char* want;
  } cases[] = {
      {"a size equal to each limit passes",
       {{"a.bin", kib}, {"b.bin", kTotalMessageLimit - kib - 10}}, kTotalMessageLimit, {}, 10,
       "passed"},
      {"the first file over the limit", {{"a.bin", kib}, {"b.bin", kib + 1}, {"c.bin", 5 * kib}},
       kib, {}, 0, "size: file b.bin (1.0 KiB) exceeds max attachment size 1.0 KiB"},
      {"no per-file limit at 0 or below", {{"big.bin", 30 * kib * kib}}, -1, {}, 0, "passed"},
      {"the bodies count toward the total", {{"a.bin", kTotalMessageLimit}}, 0, {}, 1,
       "size: total message size 35.0 MiB exceeds maximum 35.0 MiB"},
      {"a file read before the failure is checked first", {{"big.bin", 2 * kib}}, kib,
       "Error stating file gone.txt: stat gone.txt: No such file or directory", 0,
       "size: file big.bin (2.0 KiB) exceeds max attachment size 1.0 KiB"},
      {"the read failure comes before the total", {{"a.bin", kTotalMessageLimit}},
       0, "too many attachments (limit 1024)", kib, "other: too many attachments (limit 1024)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(checkSizes(c.files, c.limit, c.readError, c.bodyBytes)), c.want) << c.what;
  }
}

TEST(SizeChecks, AttachmentLimitOfOneSend) {
  Config config;
  EXPECT_EQ(attachmentLimit(0, config), kDefaultAttachmentLimit);
  EXPECT_EQ(attachmentLimit(500, config), 500);
  EXPECT_EQ(attachmentLimit(-1, config), -1);  // none
  config.MaxAttachmentSize = 1000;
  EXPECT_EQ(attachmentLimit(0, config), 1000);
  EXPECT_EQ(attachmentLimit(2000, config), 2000);
  config.MaxAttachmentSize = -5;
  EXPECT_EQ(attachmentLimit(0, config), kDefaultAttachmentLimit);
}

}  // namespace
}  // namespace postwick
