#include "config/config.h"

#include "base/files.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "config/build_settings.h"
#include "config/config_keys.h"

namespace postwick {

Config defaultConfig() {
  Config config;
  config.Host = managedRelayHost;
  config.Port = 587;
  config.User = "tavomi";
  config.Password = relayToken;
  config.From = managedSender;
  config.AuthType = "PLAIN";
  return config;
}

namespace {

constexpr RecordShape kConfigShape{.list = false,
                                   .listName = "",
                                   .recordName = "the configuration of type object",
                                   .numbered = false};

}  // namespace

std::string encodeConfig(const Config& config) {
  JsonWriter writer(JsonStyle::Indented);
  writeRecord<Config>(writer, config, configFields());
  return std::move(writer.text());
}

Result<Config> decodeConfig(std::string_view text) {
  Config config;
  auto status = decodeRecords<Config>(std::string(text), configFields(), kConfigShape,
                                      [&](Config& read) { config = std::move(read); });
  if (!status) return fail(status.error());
  return config;
}

namespace {

Result<Config> decodeConfigFile(const std::string& text) {
  auto config = decodeConfig(text);
  if (!config) return fail(config.error().wrap("invalid config"));
  return config;
}

}  // namespace

Result<Config> loadConfig(const Environment& env) {
  auto text = readFile(env.configFile);
  if (!text) return defaultConfig();
  return decodeConfigFile(*text);
}

Result<Config> loadConfigToUpdate(const Environment& env) {
  auto text = readFile(env.configFile);
  if (!text) {
    // Only a missing file may start from the defaults; after any other read failure, saving them
    // would wipe settings that are still on disk.
    if (isNotFound(text.error())) return defaultConfig();
    return fail(text.error().wrap("reading config"));
  }
  return decodeConfigFile(*text);
}

Status saveConfig(const Environment& env, const Config& config) {
  // The folder has to exist before the file can be written into it.
  if (auto status = makeDirs(env.configDir, 0700); !status) return status;
  return writeFileAtomic(env.configFile, encodeConfig(config), 0600);
}

namespace {

// The bounce settings, which setup and use-defaults keep as well.
constexpr std::string Config::*kBounceTexts[] = {
    &Config::BounceAddress,    &Config::BounceSeparator,    &Config::BounceImapURL,
    &Config::BounceImapUser,   &Config::BounceImapPassword, &Config::BounceImapPasswordCommand,
    &Config::BounceImapMoveTo,
};

}  // namespace

void keepRecipientSettings(const Config& from, Config& into) {
  into.TrackingURL = from.TrackingURL;
  into.UnsubscribeMailto = from.UnsubscribeMailto;
  into.BatchGuardHours = from.BatchGuardHours;
  into.QueueExpireDays = from.QueueExpireDays;
  for (auto text : kBounceTexts) into.*text = from.*text;
  into.BounceFetchMinutes = from.BounceFetchMinutes;
  into.Dsn = from.Dsn;
}

bool hasRecipientSettings(const Config& config) {
  Config kept;
  keepRecipientSettings(config, kept);
  return kept != Config{};
}

std::string bounceSeparator(const Config& config) {
  return config.BounceSeparator.empty() ? "+" : config.BounceSeparator;
}

bool relayHostAllowed(const Config& config, std::string_view host) {
  const std::string wanted = asciiLower(host);
  if (wanted == asciiLower(config.Host)) return true;
  for (const std::string& allowed : config.RelayHosts) {
    if (wanted == asciiLower(allowed)) return true;
  }
  return false;
}

std::string resolveFromAddress(const Config& config, std::string_view domainOverride) {
  std::string_view domain = domainOverride.empty() ? config.FromDomain : domainOverride;
  if (domain.empty()) return config.From;
  auto at = config.From.find('@');
  if (at == std::string::npos) return config.From;
  // The "@" itself is kept: for "a@b@c" and the domain "x", at is 1, the first two characters "a@"
  // stay and the result is "a@x".
  return config.From.substr(0, at + 1) + std::string(domain);
}

}  // namespace postwick
