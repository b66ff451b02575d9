/*
 * Pins down the command-line grammar of a send: repeats, joined and separate values, flags,
 * unknown words, and what remains after an error. Most cases go through a helper that returns
 * either the options or the error; the last one calls the parser directly, because it needs the
 * options left behind by a failure.
 */
#include "cli/send_options.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using Strings = std::vector<std::string>;

Result<SendOptions> parse(const Strings& args) {
  SendOptions options;
  // On failure the partly filled options are dropped and only the error comes back.
  if (Status parsed = parseSendOptions(args, options); !parsed) return fail(parsed.error());
  return options;
}

TEST(ParseSendOptions, ValuesAndRepeats) {
  auto options = parse({"--to",       "a@x, b@x",  "-t",        " c@x ,,\"D, d\" <d@x>,",
                        "-c",         "e@x",       "--subject", "-x",
                        "-f",         "*.pdf",     "--file",    "a,b.txt",
                        "--vars",     " a = b=c ", "--vars",    "plan",
                        "--vars",     "a=z",       "-F",        "Ann",
                        "--max-size", "10MB",      "--webhook", ""});
  ASSERT_TRUE(options) << options.error().message();
  // The second -t replaced the first list. Empty items between commas vanish, and the comma inside
  // the quotes does not split.
  EXPECT_EQ(options->to, (Strings{"c@x", "\"D, d\" <d@x>"}));
  EXPECT_EQ(options->bcc, (Strings{"e@x"}));
  EXPECT_EQ(options->subject, "-x");
  // Both spellings append to one list, and a comma in a file name does not split it.
  EXPECT_EQ(options->filePatterns, (Strings{"*.pdf", "a,b.txt"}));
  // "a" was first "b=c", "plan" added nothing for want of "=", and the last --vars replaced the
  // value with "z".
  EXPECT_EQ(options->vars, (std::map<std::string, std::string>{{"a", "z"}}));
  EXPECT_EQ(options->fromName, "Ann");
  EXPECT_EQ(options->maxSize, 0);  // 10MB is not a size
  EXPECT_EQ(options->webhookURL, "");
}

TEST(ParseSendOptions, LastOptionWithoutValueIsRefused) {
  for (const char* word : {"--subject", "-s", "--to", "-f", "--cc", "--vars", "--recipients"}) {
    auto options = parse({"--to", "a@x", word});
    ASSERT_FALSE(options) << word;
    EXPECT_EQ(options.error().message(), std::string("Error: ") + word + " needs a value");
  }
  // " , " is a value, though it holds no address, so this is not the missing-value error.
  EXPECT_TRUE(parse({"--to", " , "}).value().to.empty());
  EXPECT_EQ(parse({"--max-size", "-1"}).value().maxSize, -1);
  // M counts 1024 * 1024 bytes: 1.5 * 1048576 = 1572864.
  EXPECT_EQ(parse({"--max-size", "1.5M"}).value().maxSize, 1572864);
}

TEST(ParseSendOptions, UnknownFlags) {
  // A bare word is refused like a bad flag, and the message repeats the whole word, including any
  // "=x".
  for (const char* bad : {"report.pdf", "--bogus=x", "-t=x", "-tc", "-x", ""}) {
    auto options = parse({"--to", "a@x", bad, "--subject", "s"});
    ASSERT_FALSE(options) << bad;
    EXPECT_EQ(options.error().message(), std::string("Unknown flag: ") + bad);
  }
  // Options are matched exactly; the one meant is named.
  EXPECT_EQ(parse({"--TO", "a@x"}).error().message(), "Unknown flag: --TO; did you mean --to?");
}

TEST(ParseSendOptions, FlagsTakeNoValue) {
  auto options =
      parse({"--dry-run", "--cc", "a@x, b@x", "--json", "--reply-to", "r@x", "--body-file", "-",
             "--resume", "--html-file", "page.html", "--again", "--yes", "--recipients", "-"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_TRUE(options->dryRun);
  EXPECT_TRUE(options->json);
  EXPECT_TRUE(options->resume);
  EXPECT_TRUE(options->again);
  EXPECT_TRUE(options->yes);
  EXPECT_EQ(options->recipients, "-");
  EXPECT_EQ(options->cc, (Strings{"a@x", "b@x"}));
  EXPECT_EQ(options->replyTo, "r@x");
  EXPECT_EQ(options->bodyFile, "-");
  EXPECT_EQ(options->htmlFile, "page.html");
}

TEST(ParseSendOptions, JoinedValues) {
  auto options = parse({"--to=a@x,b@x", "--subject=", "--vars=a=b=c", "--file=*.pdf", "--file",
                        "--body=-x", "--connections=2"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->to, (Strings{"a@x", "b@x"}));
  EXPECT_EQ(options->subject, "");
  // Two splits happen: the option's own "=" leaves "a=b=c", and the first "=" of that leaves "b=c"
  // as the value.
  EXPECT_EQ(options->vars, (std::map<std::string, std::string>{{"a", "b=c"}}));
  // The separate --file takes the next argument even though it looks like an option, so no body is
  // set.
  EXPECT_EQ(options->filePatterns, (Strings{"*.pdf", "--body=-x"}));
  EXPECT_EQ(options->connections, "2");
  for (const char* flag : {"--json=1", "--dry-run=", "--no-track=yes"}) {
    auto refused = parse({"--to", "a@x", flag});
    ASSERT_FALSE(refused) << flag;
    const std::string word(flag);
    EXPECT_EQ(refused.error().message(),
              "Error: " + word.substr(0, word.find('=')) + " takes no value");
  }
}

TEST(ParseSendOptions, WhatWasReadBeforeAnErrorIsKept) {
  SendOptions before;
  // --json comes before the bad word and is kept; --dry-run comes after it and is never read.
  EXPECT_FALSE(parseSendOptions({"--json", "--bogus", "--dry-run"}, before));
  EXPECT_TRUE(before.json);
  EXPECT_FALSE(before.dryRun);
  SendOptions after;
  EXPECT_FALSE(parseSendOptions({"--bogus", "--json"}, after));
  EXPECT_FALSE(after.json);
}

}  // namespace
}  // namespace postwick
