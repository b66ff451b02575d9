#include "cli/send_options.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using Strings = std::vector<std::string>;

TEST(ParseSendOptions, ValuesAndRepeats) {
  auto options = parseSendOptions(
      {"--to",   "a@x, b@x", "-t",     " c@x ,,d@x", "-c",         "e@x",       "--subject", "-x",
       "-f",     "*.pdf",    "--file", "a,b.txt",    "--vars",     " a = b=c ", "--vars",    "plan",
       "--vars", "a=z",      "-F",     "Ann",        "--max-size", "10MB",      "--webhook", ""});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->to, (Strings{"c@x", "", "d@x"}));
  EXPECT_EQ(options->bcc, (Strings{"e@x"}));
  EXPECT_EQ(options->subject, "-x");
  EXPECT_EQ(options->filePatterns, (Strings{"*.pdf", "a,b.txt"}));
  EXPECT_EQ(options->vars, (std::map<std::string, std::string>{{"a", "z"}}));
  EXPECT_EQ(options->fromName, "Ann");
  EXPECT_EQ(options->maxSize, 0);  // 10MB is not a size
  EXPECT_EQ(options->webhookURL, "");
}

TEST(ParseSendOptions, LastOptionWithoutValueIsIgnored) {
  auto options = parseSendOptions({"--to", "a@x", "--subject"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->subject, "File from postwick");
  auto onlyTo = parseSendOptions({"--to"});
  ASSERT_TRUE(onlyTo);
  EXPECT_TRUE(onlyTo->to.empty());
  EXPECT_EQ(parseSendOptions({"--to", ""}).value().to, (Strings{""}));
  EXPECT_EQ(parseSendOptions({"--max-size", "-1"}).value().maxSize, -1);
  EXPECT_EQ(parseSendOptions({"--max-size", "1.5M"}).value().maxSize, 1572864);
}

TEST(ParseSendOptions, UnknownFlags) {
  for (const char* bad : {"report.pdf", "--to=x", "-tc", "--TO", "-x", ""}) {
    auto options = parseSendOptions({"--to", "a@x", bad, "--subject", "s"});
    ASSERT_FALSE(options) << bad;
    EXPECT_EQ(options.error().message(), std::string("Unknown flag: ") + bad);
  }
}

}  // namespace
}  // namespace postwick
