#include "config/config.h"

#include "base/files.h"
#include "base/json.h"
#include "config/build_settings.h"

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

std::string encodeConfig(const Config& config) {
  JsonWriter w(JsonStyle::Indented);
  w.beginObject();
  w.key("host"), w.value(config.Host);
  w.key("port"), w.value(std::int64_t{config.Port});
  w.key("user"), w.value(config.User);
  w.key("password"), w.value(config.Password);
  w.key("from"), w.value(config.From);
  w.key("sender_name"), w.value(config.SenderName);
  w.key("auth_type"), w.value(config.AuthType);
  w.key("api_key"), w.value(config.APIKey);
  w.key("from_domain"), w.value(config.FromDomain);
  w.key("relay_host"), w.value(config.RelayHost);
  w.key("webhook_url"), w.value(config.WebhookURL);
  w.key("max_sends_per_hour"), w.value(std::int64_t{config.MaxSendsPerHour});
  w.key("max_attachment_size"), w.value(config.MaxAttachmentSize);
  w.endObject();
  return std::move(w.text());
}

Result<Config> decodeConfig(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return fail(json.error());
  Config config;
  if (json->is_null()) return config;
  if (!json->is_object()) return fail(typeError(*json, "object", "the configuration"));
  for (auto status : {
           readField(*json, "host", config.Host),
           readField(*json, "port", config.Port),
           readField(*json, "user", config.User),
           readField(*json, "password", config.Password),
           readField(*json, "from", config.From),
           readField(*json, "sender_name", config.SenderName),
           readField(*json, "auth_type", config.AuthType),
           readField(*json, "api_key", config.APIKey),
           readField(*json, "from_domain", config.FromDomain),
           readField(*json, "relay_host", config.RelayHost),
           readField(*json, "webhook_url", config.WebhookURL),
           readField(*json, "max_sends_per_hour", config.MaxSendsPerHour),
           readField(*json, "max_attachment_size", config.MaxAttachmentSize),
       }) {
    if (!status) return fail(status.error());
  }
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
    if (isNotFound(text.error())) return defaultConfig();
    return fail(text.error().wrap("reading config"));
  }
  return decodeConfigFile(*text);
}

Status saveConfig(const Environment& env, const Config& config) {
  if (auto status = makeDirs(env.configDir, 0700); !status) return status;
  return writeFileAtomic(env.configFile, encodeConfig(config), 0600);
}

std::string resolveFromAddress(const Config& config, std::string_view domainOverride) {
  std::string_view domain = domainOverride.empty() ? config.FromDomain : domainOverride;
  if (domain.empty()) return config.From;
  auto at = config.From.find('@');
  if (at == std::string::npos) return config.From;
  return config.From.substr(0, at + 1) + std::string(domain);
}

}  // namespace postwick
