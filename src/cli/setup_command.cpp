// `postwick setup` and `postwick use-defaults`. Setup builds a new record from
// nothing and saves it only after every answer has been read, so a missing or
// bad answer leaves the file untouched.
#include "cli/setup_command.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "config/build_settings.h"
#include "config/config.h"

namespace postwick {
namespace {

constexpr std::string_view kNamePrompt = "Your name (displayed as sender, leave blank for none): ";
constexpr std::string_view kPlaceholderHost = "smtp.example.com";

void ask(Console& console, std::string_view prompt) {
  console.out << prompt << std::flush;
}

// A display name is a whole line trimmed at both ends, blanks and all, since
// names have blanks; a line of blanks is no answer.
std::string readName(Console& console) {
  auto line = readWholeLine(console.in);
  return line ? std::string(trimSpace(*line)) : std::string();
}

// A password is a whole line with only its line end removed (passwords may hold
// blanks), asked for and read without echo on a terminal; a line of blanks is
// no answer.
std::optional<std::string> readPassword(Console& console) {
  auto line = readSecretLine(console, "SMTP password: ");
  if (!line || trimSpace(*line).empty()) return std::nullopt;
  return line;
}

void printHint(Console& console) {
  console.out << "\nTest it: postwick send --to you@example.com --body 'test'\n";
}

// Both branches build the record anew; what recipients reach (the tracking
// address) stays as the file had it.
int save(Console& console, Config config, const Environment& env) {
  if (auto old = loadConfig(env)) keepRecipientSettings(*old, config);
  if (auto status = saveConfig(env, config); !status) {
    console.out << "Error saving config: " << status.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

void readLine(Console& console, std::string& value) {
  if (auto word = readWord(console.in)) value = std::move(*word);
}

Result<int> parseInt32(std::string_view text) {
  auto value = parseInteger(text, INT32_MIN, INT32_MAX);
  if (!value) {
    return fail("parsing \"" + std::string(text) + "\": " +
                (value.error() == IntegerError::Syntax ? "invalid syntax" : "value out of range"));
  }
  return static_cast<int>(*value);
}

Status readInt(Console& console, int& value) {
  auto word = readWord(console.in);
  if (!word) return {};
  auto number = parseInt32(*word);
  if (!number) return fail(number.error());
  value = *number;
  return {};
}

int cmdSetup(Console& console, const Environment& env) {
  console.out << "=== Postwick Setup ===\n\n"
              << "1. Use Tavomi managed SMTP (recommended \u2014 just works)\n"
              << "2. Configure custom SMTP server\n\n";
  ask(console, "Choose [1]: ");
  std::string choice;
  readLine(console, choice);
  if (choice == "2") return setupCustom(console, env);

  console.out << "\n--- Tavomi Managed Relay ---\n\n";
  ask(console, kNamePrompt);
  const std::string name = readName(console);

  const Config defaults = defaultConfig();
  Config config;
  config.Host = defaults.Host;
  config.Port = defaults.Port;
  config.From = defaults.From;
  config.User = defaults.User;
  config.Password = defaults.Password;
  config.AuthType = "PLAIN";
  config.SenderName = name;
  if (int status = save(console, config, env); status != 0) return status;

  console.out << "\n\u2713 Configured for Tavomi managed relay\n"
              << "  Sending via: " << config.Host << "\n"
              << "  From: " << config.From << "\n";
  printHint(console);
  return 0;
}

int setupCustom(Console& console, const Environment& env) {
  console.out << "\n--- Custom SMTP ---\n\n";
  Config config;
  config.Host = kPlaceholderHost;
  config.Port = 587;
  config.AuthType = "PLAIN";

  ask(console, "SMTP host [" + config.Host + "]: ");
  readLine(console, config.Host);

  ask(console, "SMTP port [" + std::to_string(config.Port) + "]: ");
  if (auto status = readInt(console, config.Port); !status) {
    console.out << "Invalid port: " << status.error().message() << "\n";
    return 1;
  }

  ask(console, "From address: ");
  readLine(console, config.From);
  if (config.From.empty()) {
    console.out << "Error: from address is required\n";
    return 1;
  }

  ask(console, kNamePrompt);
  config.SenderName = readName(console);

  ask(console, "SMTP username: ");
  readLine(console, config.User);
  if (config.User.empty()) {
    console.out << "Error: username is required\n";
    return 1;
  }

  auto password = readPassword(console);
  if (!password) {
    console.out << "Error: password is required\n";
    return 1;
  }
  config.Password = std::move(*password);

  if (int status = save(console, config, env); status != 0) return status;
  console.out << "\n\u2713 Custom SMTP configured\n"
              << "  Host: " << config.Host << ":" << config.Port << "\n"
              << "  From: " << config.From << "\n";
  printHint(console);
  return 0;
}

namespace {

// The managed relay's record, for a file that keeps recipient settings.
Status saveDefaultsKeeping(const Config& old, const Environment& env) {
  Config config = defaultConfig();
  keepRecipientSettings(old, config);
  return saveConfig(env, config);
}

}  // namespace

int cmdUseDefaults(Console& console, const Environment& env) {
  const std::string path = env.configFile;
  // With a tracking address set the file stays, holding the defaults and it;
  // otherwise it goes, and every load falls back to the defaults.
  auto old = loadConfig(env);
  if (old && hasRecipientSettings(*old)) {
    if (Status saved = saveDefaultsKeeping(*old, env); !saved) {
      console.out << "Error saving config: " << saved.error().message() << "\n";
      return 1;
    }
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    console.out << "Error removing config: " << Error::fromErrno("remove " + path, errno).message()
                << "\n";
    return 1;
  }
  console.out << "\u2713 Reset to Tavomi managed relay\n"
              << "  Sending via: " << managedRelayHost << "\n"
              << "  From: " << managedSender << "\n"
              << "\n  You're all set \u2014 just run: postwick send --to you@example.com --file "
                 "report.pdf\n";
  return 0;
}

}  // namespace postwick
