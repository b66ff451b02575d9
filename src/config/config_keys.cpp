#include "config/config_keys.h"

#include <array>

namespace postwick {
namespace {

constexpr ConfigKey kKeys[] = {
    {{"host", &Config::Host}, KeyKind::Host},
    {{"port", &Config::Port}, KeyKind::Port},
    {{"user", &Config::User}, KeyKind::Text},
    {{"password", &Config::Password}, KeyKind::Secret},
    {{"from", &Config::From}, KeyKind::Address},
    {{"sender_name", &Config::SenderName}, KeyKind::Text},
    {{"auth_type", &Config::AuthType}, KeyKind::Text},
    {{"api_key", &Config::APIKey}, KeyKind::Secret},
    {{"from_domain", &Config::FromDomain}, KeyKind::Host},
    {{"relay_host", &Config::RelayHost}, KeyKind::Host},
    {{"webhook_url", &Config::WebhookURL}, KeyKind::Url},
    {{"max_sends_per_hour", &Config::MaxSendsPerHour}, KeyKind::Integer},
    {{"max_attachment_size", &Config::MaxAttachmentSize}, KeyKind::Size},
    {{"password_command", &Config::PasswordCommand, Written::UnlessEmpty}, KeyKind::Text},
    {{"tracking_url", &Config::TrackingURL, Written::UnlessEmpty}, KeyKind::Url},
    {{"unsubscribe_mailto", &Config::UnsubscribeMailto, Written::UnlessEmpty}, KeyKind::Address},
    {{"batch_guard_hours", &Config::BatchGuardHours, Written::UnlessDefault}, KeyKind::Integer, 0},
    {{"helo_name", &Config::HeloName, Written::UnlessEmpty}, KeyKind::Host},
    {{"relay_hosts", &Config::RelayHosts, Written::UnlessEmpty}, KeyKind::List},
    {{"bounce_address", &Config::BounceAddress, Written::UnlessEmpty}, KeyKind::Address},
    {{"bounce_separator", &Config::BounceSeparator, Written::UnlessEmpty}, KeyKind::Text},
    {{"bounce_imap_url", &Config::BounceImapURL, Written::UnlessEmpty}, KeyKind::MailboxUrl},
    {{"bounce_imap_user", &Config::BounceImapUser, Written::UnlessEmpty}, KeyKind::Text},
    {{"bounce_imap_password", &Config::BounceImapPassword, Written::UnlessEmpty}, KeyKind::Secret},
    {{"bounce_imap_password_command", &Config::BounceImapPasswordCommand, Written::UnlessEmpty},
     KeyKind::Text},
    {{"bounce_imap_move_to", &Config::BounceImapMoveTo, Written::UnlessEmpty}, KeyKind::Text},
    {{"bounce_fetch_minutes", &Config::BounceFetchMinutes, Written::UnlessEmpty},
     KeyKind::Integer,
     0},
    {{"dsn", &Config::Dsn, Written::UnlessDefault}, KeyKind::Boolean},
    {{"queue_expire_days", &Config::QueueExpireDays, Written::UnlessEmpty}, KeyKind::Integer, 0},
};

constexpr auto kFields = [] {
  std::array<JsonField<Config>, std::size(kKeys)> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = kKeys[i].field;
  return fields;
}();

}  // namespace

std::span<const ConfigKey> configKeys() {
  return kKeys;
}

const ConfigKey* findConfigKey(std::string_view name) {
  for (const ConfigKey& key : kKeys) {
    if (key.field.key == name) return &key;
  }
  return nullptr;
}

std::span<const JsonField<Config>> configFields() {
  return kFields;
}

}  // namespace postwick
