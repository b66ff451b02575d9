#include "cli/sendmail_options.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using Args = std::vector<std::string>;

TEST(SendmailOptions, ReadsWhatCallersPass) {
  // cron, git send-email, mailx and mutt, as each calls it.
  auto cron = parseSendmailOptions(
      {"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "-odi", "-oi", "-t", "root"});
  ASSERT_TRUE(cron) << cron.error().message();
  EXPECT_EQ(cron->fullName, "CronDaemon");
  EXPECT_TRUE(cron->fromHeaders);
  EXPECT_FALSE(cron->dotEnds);
  EXPECT_EQ(cron->recipients, Args{"root"});

  auto git = parseSendmailOptions({"-i", "-f", "me@x.org", "ann@x.org, bob@x.org"});
  ASSERT_TRUE(git);
  EXPECT_EQ(git->sender, "me@x.org");
  EXPECT_EQ(git->recipients, (Args{"ann@x.org", "bob@x.org"}));

  auto joined = parseSendmailOptions({"-ti", "-fme@x.org", "-Nnever", "-R", "hdrs", "-X", "log",
                                      "-m", "-v", "-G", "-bm", "-B7BIT", "-om", "-oee", "-odb",
                                      "-Lpostwick", "-Vid", "--", "-odd@x.org"});
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_TRUE(joined->fromHeaders);
  EXPECT_FALSE(joined->dotEnds);
  EXPECT_EQ(joined->sender, "me@x.org");
  EXPECT_EQ(joined->recipients, Args{"-odd@x.org"});

  auto plain = parseSendmailOptions({});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->dotEnds);
  EXPECT_FALSE(plain->fromHeaders);
}

TEST(SendmailOptions, RefusesWhatItDoesNotTake) {
  const std::pair<Args, std::string> cases[] = {
      {{"-q"}, "unknown option -q"},
      {{"-tq"}, "unknown option -q"},
      {{"-bs"}, "unknown option -bs"},
      {{"-oQ/var/spool"}, "unknown option -oQ/var/spool"},
      {{"-Bbinary"}, "unknown option -Bbinary"},
      {{"a@x.org", "-f"}, "option -f needs a value"},
  };
  for (const auto& [args, error] : cases) {
    auto parsed = parseSendmailOptions(args);
    ASSERT_FALSE(parsed) << args[0];
    EXPECT_EQ(parsed.error().message(), error);
  }
}

}  // namespace
}  // namespace postwick
