#include "config/config.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"
#include "config/build_settings.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

class ConfigFile : public ::testing::Test {
 protected:
  // Must stay above env: members are initialised in the order of declaration, and env is built
  // from this path.
  ScratchDir home;
  Environment env = makeEnvironment(home.path());

  // Makes the folders itself for tests that load without saving first. The results of mkdir are
  // ignored, so a test can call this again when the folders already exist.
  void writeConfig(const std::string& text) {
    ::mkdir((home / ".config").c_str(), 0700);
    ::mkdir((home / ".config/postwick").c_str(), 0700);
    spit(env.configFile, text);
  }
};

TEST_F(ConfigFile, MissingFileGivesManagedDefaults) {
  auto config = loadConfig(env);
  ASSERT_TRUE(config);
  // Filled in by hand and not by calling defaultConfig, so that a changed default fails here. The
  // members not named, such as APIKey, must be empty or zero.
  Config expected;
  expected.Host = std::string(managedRelayHost);
  expected.Port = 587;
  expected.User = "tavomi";
  expected.Password = std::string(relayToken);
  expected.From = std::string(managedSender);
  expected.AuthType = "PLAIN";
  EXPECT_EQ(*config, expected);
}

TEST_F(ConfigFile, SavedFileHasEveryKeyInOrderAndNoTrailingNewline) {
  Config config;
  config.Host = "smtp.example.com";
  config.Port = 465;
  config.User = "u";
  config.Password = "p";
  config.From = "me@example.com";
  config.SenderName = "Tom & Jerry <TJ>";
  config.AuthType = "PLAIN";
  // A negative number must pass through unchanged, as no range is applied on the way.
  config.MaxSendsPerHour = -1;
  config.MaxAttachmentSize = 10485760;
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_EQ(slurp(env.configFile), R"({
  "host": "smtp.example.com",
  "port": 465,
  "user": "u",
  "password": "p",
  "from": "me@example.com",
  "sender_name": "Tom \u0026 Jerry \u003cTJ\u003e",
  "auth_type": "PLAIN",
  "api_key": "",
  "from_domain": "",
  "relay_host": "",
  "webhook_url": "",
  "max_sends_per_hour": -1,
  "max_attachment_size": 10485760
})");
  struct stat st {};
  ASSERT_EQ(::stat(env.configFile.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env.configDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(loadConfig(env).value(), config);
}

TEST_F(ConfigFile, RecipientSettingsFollowTheOtherKeysOnlyWhenSet) {
  Config config;
  config.TrackingURL = "https://t.example.org/pw";
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_TRUE(slurp(env.configFile)
                  .ends_with("\"max_attachment_size\": 0,\n  \"tracking_url\": "
                             "\"https://t.example.org/pw\"\n}"));
  config.UnsubscribeMailto = "leave@example.org";
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_TRUE(slurp(env.configFile).ends_with("\"unsubscribe_mailto\": \"leave@example.org\"\n}"));
  EXPECT_EQ(loadConfig(env).value(), config);

  Config fresh = defaultConfig();
  EXPECT_FALSE(hasRecipientSettings(fresh));
  keepRecipientSettings(config, fresh);
  EXPECT_TRUE(hasRecipientSettings(fresh));
  EXPECT_EQ(fresh.TrackingURL, config.TrackingURL);
  EXPECT_EQ(fresh.UnsubscribeMailto, config.UnsubscribeMailto);
}

TEST_F(ConfigFile, HeloNameIsWrittenOnlyWhenSet) {
  Config config;
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_EQ(slurp(env.configFile).find("helo_name"), std::string::npos);
  config.HeloName = "mx.example.org";
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_TRUE(slurp(env.configFile).ends_with("\"helo_name\": \"mx.example.org\"\n}"))
      << slurp(env.configFile);
  EXPECT_EQ(loadConfig(env).value().HeloName, "mx.example.org");
}

TEST_F(ConfigFile, BatchGuardHoursIsWrittenOnlyWhenNotTheDefault) {
  Config config;
  EXPECT_EQ(config.BatchGuardHours, 12);
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_EQ(slurp(env.configFile).find("batch_guard_hours"), std::string::npos);
  for (int hours : {0, 48}) {
    config.BatchGuardHours = hours;
    ASSERT_TRUE(saveConfig(env, config));
    EXPECT_TRUE(
        slurp(env.configFile).ends_with(fmt::format("\"batch_guard_hours\": {}\n}}", hours)))
        << slurp(env.configFile);
    EXPECT_EQ(loadConfig(env).value().BatchGuardHours, hours);
    Config fresh = defaultConfig();
    keepRecipientSettings(config, fresh);
    EXPECT_TRUE(hasRecipientSettings(fresh));
    EXPECT_EQ(fresh.BatchGuardHours, hours);
  }
}

TEST_F(ConfigFile, RelayHostsAreWrittenWhenSetAndAllowHostsInAnyCase) {
  Config config;
  config.Host = "smtp.example.org";
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_EQ(slurp(env.configFile).find("relay_hosts"), std::string::npos);
  config.RelayHosts = {"Backup.Example.org"};
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_TRUE(
      slurp(env.configFile).ends_with("\"relay_hosts\": [\n    \"Backup.Example.org\"\n  ]\n}"));
  EXPECT_EQ(loadConfig(env).value(), config);
  for (auto [host, allowed] :
       {std::pair{"SMTP.example.org", true}, std::pair{"backup.example.org", true},
        std::pair{"smtp.example.org.evil.test", false}, std::pair{"::1", false}}) {
    EXPECT_EQ(relayHostAllowed(config, host), allowed) << host;
  }
}

TEST_F(ConfigFile, BounceKeysAreWrittenWhenSetAndKeptBySetup) {
  Config config;
  config.BounceAddress = "bounces@example.org";
  config.BounceImapURL = "imaps://imap.example.org/INBOX";
  config.BounceFetchMinutes = 15;
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_TRUE(
      slurp(env.configFile)
          .ends_with("\"bounce_address\": \"bounces@example.org\",\n  \"bounce_imap_url\": "
                     "\"imaps://imap.example.org/INBOX\",\n  \"bounce_fetch_minutes\": 15\n}"))
      << slurp(env.configFile);
  EXPECT_EQ(loadConfig(env).value(), config);
  // dsn is written only when it is off, as a JSON false.
  config.Dsn = false;
  ASSERT_TRUE(saveConfig(env, config));
  EXPECT_TRUE(
      slurp(env.configFile).ends_with("\"bounce_fetch_minutes\": 15,\n  \"dsn\": false\n}"));
  EXPECT_FALSE(loadConfig(env).value().Dsn);
  EXPECT_TRUE(decodeConfig(R"({"dsn": true})").value().Dsn);
  auto wrong = decodeConfig(R"({"dsn": "no"})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("dsn"), std::string::npos) << wrong.error().message();
  for (auto set : {+[](Config& c) { c.BounceImapPasswordCommand = "pass show imap"; },
                   +[](Config& c) { c.BounceFetchMinutes = 5; }}) {
    Config with;
    set(with);
    Config fresh = defaultConfig();
    EXPECT_FALSE(hasRecipientSettings(fresh));
    keepRecipientSettings(with, fresh);
    EXPECT_TRUE(hasRecipientSettings(fresh));
    EXPECT_EQ(fresh.BounceImapPasswordCommand, with.BounceImapPasswordCommand);
    EXPECT_EQ(fresh.BounceFetchMinutes, with.BounceFetchMinutes);
  }
}

TEST_F(ConfigFile, SetupKeepsTheOutboxExpiry) {
  Config with;
  with.QueueExpireDays = 10;
  Config fresh = defaultConfig();
  keepRecipientSettings(with, fresh);
  EXPECT_TRUE(hasRecipientSettings(fresh));
  EXPECT_EQ(fresh.QueueExpireDays, 10);
}

TEST_F(ConfigFile, RoundTripsByteForByte) {
  const std::string text = R"({
  "host": "h",
  "port": 25,
  "user": "",
  "password": "s3cr\u0026t",
  "from": "caf)"
                           "\xc3\xa9"
                           R"(@example.com",
  "sender_name": "",
  "auth_type": "PLAIN",
  "api_key": "key",
  "from_domain": "d.example",
  "relay_host": "r",
  "webhook_url": "w",
  "max_sends_per_hour": 5,
  "max_attachment_size": 0
})";
  writeConfig(text);
  ASSERT_TRUE(saveConfig(env, loadConfig(env).value()));
  EXPECT_EQ(slurp(env.configFile), text);
}

TEST_F(ConfigFile, PasswordCommandIsWrittenLastAndOnlyWhenSet) {
  Config config;
  config.MaxAttachmentSize = 7;
  EXPECT_TRUE(encodeConfig(config).ends_with("\"max_attachment_size\": 7\n}"));
  config.PasswordCommand = "pass show smtp";
  EXPECT_TRUE(encodeConfig(config).ends_with(
      "\"max_attachment_size\": 7,\n  \"password_command\": \"pass show smtp\"\n}"));
  EXPECT_EQ(decodeConfig(encodeConfig(config)).value(), config);
}

TEST_F(ConfigFile, DecodingRules) {
  writeConfig("{}");
  // An empty object gives an empty record; the managed defaults stand in only for a file that
  // cannot be read.
  EXPECT_EQ(loadConfig(env).value(), Config{});

  writeConfig("null");
  EXPECT_EQ(loadConfig(env).value(), Config{});

  // Keys match whatever their case, and unknown ones are ignored with their values.
  writeConfig(R"({"HOST": "caps.example", "unknown": [1, 2]})");
  EXPECT_EQ(loadConfig(env).value().Host, "caps.example");

  struct Bad {
    std::string text, startsWith;
  } bad[] = {
      {"", "invalid config: parse error"},
      {"{} trailing", "invalid config: parse error"},
      {R"({"port": "587"})", "invalid config: cannot decode string into field \"port\""},
      {"[]", "invalid config: cannot decode array into the configuration"},
  };
  // Only the start of each message is compared, which leaves the parser's own detail free to vary.
  for (const auto& b : bad) {
    writeConfig(b.text);
    auto config = loadConfig(env);
    ASSERT_FALSE(config) << b.text;
    EXPECT_TRUE(config.error().message().starts_with(b.startsWith)) << config.error().message();
    ASSERT_NE(config.error().cause(), nullptr);
  }
  // An empty file can be read, so it is a parse error and not a case for the defaults.
  writeConfig("");
  EXPECT_NE(loadConfig(env).error().message().find("unexpected end of input"), std::string::npos);
}

TEST_F(ConfigFile, AnUnreadableFileGivesDefaultsButNotForAnUpdate) {
  ASSERT_TRUE(makeDirs(env.configDir, 0700));
  // Reading a folder fails even for root, whom file permissions would not stop, and the error is
  // not "not found".
  ASSERT_EQ(::mkdir(env.configFile.c_str(), 0700), 0);  // a folder where the file should be
  EXPECT_EQ(loadConfig(env).value(), defaultConfig());
  auto forUpdate = loadConfigToUpdate(env);
  ASSERT_FALSE(forUpdate);
  EXPECT_TRUE(forUpdate.error().message().starts_with("reading config: read "));
  ::rmdir(env.configFile.c_str());
  // With the folder gone the path is missing, the one read failure after which an update may start
  // from the defaults.
  EXPECT_EQ(loadConfigToUpdate(env).value(), defaultConfig());
}

TEST_F(ConfigFile, EachLoadIsAFreshRecord) {
  writeConfig(R"({"host": "a"})");
  Config first = loadConfig(env).value();
  // Changing one loaded record must not show in the next load, as it would if loads shared a
  // record.
  first.Host = "changed";
  EXPECT_EQ(loadConfig(env).value().Host, "a");
}

TEST(ConfigHome, UnsetHomeUsesRelativePaths) {
  ScratchDir cwd;
  const Environment env = makeEnvironment("");
  auto old = std::filesystem::current_path();
  // The empty home makes the paths relative, so the test moves to a scratch folder to keep its
  // file out of the folder it was started in.
  std::filesystem::current_path(cwd.path());
  Config config;
  config.Host = "x";
  // EXPECT and not ASSERT, since a failed ASSERT would return before the old working directory is
  // restored.
  EXPECT_TRUE(saveConfig(env, config));
  EXPECT_EQ(loadConfig(env).value().Host, "x");
  std::filesystem::current_path(old);
  EXPECT_TRUE(std::filesystem::exists(cwd / ".config/postwick/config.json"));
}

TEST(ResolveFromAddress, Rules) {
  Config config;
  config.From = "me@old.example";
  EXPECT_EQ(resolveFromAddress(config, "new.example"), "me@new.example");
  EXPECT_EQ(resolveFromAddress(config, ""), "me@old.example");
  config.FromDomain = "stored.example";
  EXPECT_EQ(resolveFromAddress(config, ""), "me@stored.example");
  EXPECT_EQ(resolveFromAddress(config, "new.example"), "me@new.example");
  config.From = "noat";
  EXPECT_EQ(resolveFromAddress(config, "new.example"), "noat");
  // The first "@" decides, and the override is used as given, spaces included.
  config.From = "a@b@c";
  EXPECT_EQ(resolveFromAddress(config, " D "), "a@ D ");
}

}  // namespace
}  // namespace postwick
