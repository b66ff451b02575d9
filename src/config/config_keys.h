// The keys of the configuration file, each with its field and the kind of
// value it takes: the one table that the file's reader and writer and the
// `config` command share.
#pragma once

#include <span>
#include <string_view>

#include "base/json_record.h"
#include "config/config.h"

namespace postwick {

// What a key's value must be, for `config set`.
enum class KeyKind {
  Text,        // any text
  Secret,      // any text, never shown
  Host,        // a host name or address, no blanks
  Port,        // 1 to 65535
  Address,     // a mailbox
  Url,         // an http or https address
  MailboxUrl,  // an imaps or imap address
  Integer,     // a whole number at or above the key's minimum
  Size,        // a size as --max-size takes it ("10M"), stored in bytes
  List,        // comma-separated texts
  Boolean,     // true or false
};

struct ConfigKey {
  JsonField<Config> field;
  KeyKind kind = KeyKind::Text;
  std::int64_t minimum = INT32_MIN;  // for Integer
};

// Every key, in the file's order.
std::span<const ConfigKey> configKeys();

// The key named `name` exactly; null when none is.
const ConfigKey* findConfigKey(std::string_view name);

// The fields of configKeys(), for the file's reader and writer.
std::span<const JsonField<Config>> configFields();

}  // namespace postwick
