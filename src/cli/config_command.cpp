// `postwick config show|get|set|unset`: one setting at a time, each value
// checked by its key's kind before the file is written.
#include <fmt/format.h>

#include <variant>

#include "base/nearest_word.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "config/config.h"
#include "config/config_keys.h"
#include "mail/address.h"
#include "mail/sizes.h"

namespace postwick {
namespace {

constexpr std::string_view kUsage =
    "Usage: postwick config show | get KEY | set KEY VALUE | unset KEY\n";

// The value as the file holds it, in a line's form: lists joined by ", ".
std::string valueText(const Config& config, const ConfigKey& key) {
  // The key holds a pointer to a Config member inside a variant. The visitor is compiled once for
  // each member type, and the chain below picks the conversion for it. A type without a branch
  // gives an empty text, as does an optional list that is absent or empty.
  return std::visit(
      [&](auto member) -> std::string {
        using Value = std::decay_t<decltype(config.*member)>;
        const Value& value = config.*member;
        if constexpr (std::is_same_v<Value, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<Value, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<Value, int> || std::is_same_v<Value, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
          return join(value, ", ");
        } else if constexpr (std::is_same_v<Value, std::optional<std::vector<std::string>>>) {
          return value ? join(*value, ", ") : std::string();
        } else {
          return std::string();
        }
      },
      key.field.member);
}

// What `config show` and `get` print: a secret only as whether it is set.
std::string shownValue(const Config& config, const ConfigKey& key) {
  std::string value = valueText(config, key);
  if (key.kind == KeyKind::Secret) return value.empty() ? "" : "(set)";
  return value;
}

// Looks at characters, not at structure. Colons and brackets let "[::1]:993" through, and bytes
// from 0x80 up let names outside ASCII through, while a blank, a slash or an "@" is refused.
bool isHostText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isAsciiAlnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' && c != ']' &&
        static_cast<unsigned char>(c) < 0x80) {
      return false;
    }
  }
  return true;
}

// `scheme://host...` with one of `schemes` and no blanks.
bool isAddressOf(std::string_view text, std::initializer_list<std::string_view> schemes) {
  for (std::string_view scheme : schemes) {
    if (!text.starts_with(scheme)) continue;
    std::string_view rest = text.substr(scheme.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // The blanks are looked for in the whole text, because the host test does not cover the path
    // after it.
    return isHostText(host) && text.find_first_of(" \t\r\n") == std::string_view::npos;
  }
  return false;
}

// Sets `key` in `config` from the text typed, or says why it cannot be.
Status setValue(Config& config, const ConfigKey& key, std::string_view text) {
  const std::string_view name = key.field.key;
  // This switch only checks. Nothing is stored until the visit below, so a refused value leaves
  // `config` as it was.
  switch (key.kind) {
    case KeyKind::Host:
      if (!isHostText(text)) return fail(fmt::format("{} must be a host name or address", name));
      break;
    case KeyKind::Port: {
      auto port = parseInteger(text, 1, 65535);
      if (!port) return fail(fmt::format("{} must be a number from 1 to 65535", name));
      break;
    }
    case KeyKind::Address:
      if (Status mailbox = checkMailbox(text); !mailbox) {
        return fail(
            fmt::format("{} must be an e-mail address: {}", name, mailbox.error().message()));
      }
      break;
    case KeyKind::Url:
      if (!isAddressOf(text, {"http://", "https://"})) {
        return fail(fmt::format("{} must be an http:// or https:// address", name));
      }
      break;
    case KeyKind::MailboxUrl:
      if (!isAddressOf(text, {"imaps://", "imap://"})) {
        return fail(fmt::format("{} must be an imaps:// or imap:// address", name));
      }
      break;
    case KeyKind::Boolean:
      if (text != "true" && text != "false")
        return fail(fmt::format("{} must be true or false", name));
      break;
    case KeyKind::Integer: {
      // The upper bound keeps the number within a 32-bit member, and the lower one comes from the
      // key's own entry.
      auto number = parseInteger(text, key.minimum, INT32_MAX);
      if (!number) {
        return fail(key.minimum == 0 ? fmt::format("{} must be a whole number, 0 or more", name)
                                     : fmt::format("{} must be a whole number", name));
      }
      break;
    }
    case KeyKind::Size:
      if (parseSize(text) <= 0) {
        return fail(fmt::format("{} must be a size such as 10M, 500K or 1G", name));
      }
      break;
    // These kinds take any text, the empty one included.
    case KeyKind::Text:
    case KeyKind::Secret:
    case KeyKind::List:
      break;
  }
  // Storing goes by the member's type, not by the key's kind. A number is parsed a second time and
  // dereferenced without a test, which holds only because the switch has already parsed the same
  // text; a numeric member therefore needs the kind Port, Integer or Size.
  std::visit(
      [&](auto member) {
        using Value = std::decay_t<decltype(config.*member)>;
        Value& value = config.*member;
        if constexpr (std::is_same_v<Value, std::string>) {
          value = std::string(text);
        } else if constexpr (std::is_same_v<Value, bool>) {
          value = text == "true";
        } else if constexpr (std::is_same_v<Value, int> || std::is_same_v<Value, std::int64_t>) {
          value =
              static_cast<Value>(key.kind == KeyKind::Size ? parseSize(text) : *parseInteger(text));
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>> ||
                             std::is_same_v<Value, std::optional<std::vector<std::string>>>) {
          std::vector<std::string> items;
          // Blank items are dropped: "a, ,b" gives "a" and "b". A text without items gives an
          // empty list, and an optional member then holds that empty list instead of being absent.
          for (const std::string& item : split(text, ',')) {
            if (!trimSpace(item).empty()) items.emplace_back(trimSpace(item));
          }
          value = std::move(items);
        }
      },
      key.field.member);
  return {};
}

// A key's value in a record made from nothing: what the file holds when the
// key is left out.
void unsetValue(Config& config, const ConfigKey& key) {
  static const Config empty{};
  std::visit(
      [&](auto member) {
        // A member of this type is passed over and keeps its value, while the others are copied
        // from the default record.
        if constexpr (!std::is_same_v<decltype(member), std::vector<JsonText> Config::*>) {
          config.*member = empty.*member;
        }
      },
      key.field.member);
}

// The names are collected only after the exact lookup has failed, to offer the nearest one in the
// error.
Result<const ConfigKey*> lookUp(std::string_view name) {
  if (const ConfigKey* key = findConfigKey(name)) return key;
  std::vector<std::string_view> names;
  for (const ConfigKey& key : configKeys()) names.push_back(key.field.key);
  std::string message = fmt::format("unknown key {}", name);
  if (auto nearest = nearestWord(name, names))
    message += fmt::format("; did you mean {}?", *nearest);
  return fail(message);
}

// The first pass finds the longest name and the second pads to it: with a longest name of 8, a
// name of 4 gets 4 blanks and then the 2 of the format. Trimming takes the padding off again where
// the value is empty.
int show(Console& console, const Config& config) {
  std::size_t width = 0;
  for (const ConfigKey& key : configKeys()) width = std::max(width, key.field.key.size());
  for (const ConfigKey& key : configKeys()) {
    std::string line = fmt::format("{:<{}}  {}", key.field.key, width, shownValue(config, key));
    console.out << trimSpace(line) << "\n";
  }
  return 0;
}

// A null `value` means unset. The file is written only after the new value was accepted, so a
// refused one never reaches it.
int update(Console& console, const Environment& env, const ConfigKey& key,
           const std::optional<std::string>& value) {
  auto config = loadConfigToUpdate(env);
  if (!config) {
    console.out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  if (value) {
    if (Status set = setValue(*config, key, *value); !set) {
      console.out << "Error: " << set.error().message() << "\n";
      return 1;
    }
  } else {
    unsetValue(*config, key);
  }
  if (Status saved = saveConfig(env, *config); !saved) {
    console.out << "Error saving config: " << saved.error().message() << "\n";
    return 1;
  }
  // Going through shownValue keeps a secret just typed from being echoed: it ends in "= (set)".
  // After an unset, a key whose default is not empty shows that default.
  const std::string shown = shownValue(*config, key);
  console.out << "\u2713 " << key.field.key << (shown.empty() ? " is not set" : " = " + shown)
              << "\n";
  return 0;
}

}  // namespace

int cmdConfig(const Args& args, Console& console, const Environment& env) {
  const std::string verb = args.empty() ? "show" : args[0];
  // Counts the words after the verb: key and value for "set", the key alone for "get" and "unset".
  // An unknown verb gets 1 as well, but the next test refuses it by name. A value with blanks has
  // to arrive as one argument.
  const std::size_t operands = verb == "set" ? 2 : verb == "show" ? 0 : 1;
  // With no arguments the verb was supplied above and not typed, so the expected size is 0 and not
  // 1.
  if ((verb != "show" && verb != "get" && verb != "set" && verb != "unset") ||
      args.size() != (args.empty() ? 0 : 1 + operands)) {
    console.out << kUsage;
    return 1;
  }
  if (verb == "show") {
    auto config = loadConfig(env);
    if (!config) {
      console.out << "Config error: " << config.error().message() << "\n";
      return 1;
    }
    return show(console, *config);
  }
  // The key is looked up before any configuration is loaded, so a misspelt name is reported even
  // when the file cannot be read.
  auto key = lookUp(args[1]);
  if (!key) {
    console.out << "Error: " << key.error().message() << "\n";
    return 1;
  }
  if (verb == "get") {
    auto config = loadConfig(env);
    if (!config) {
      console.out << "Config error: " << config.error().message() << "\n";
      return 1;
    }
    const std::string shown = shownValue(*config, **key);
    // An empty value prints nothing, not even a blank line, and still counts as success.
    if (!shown.empty()) console.out << shown << "\n";
    return 0;
  }
  return update(console, env, **key,
                verb == "set" ? std::optional<std::string>(args[2]) : std::nullopt);
}

}  // namespace postwick
