// `postwick setup` and `postwick use-defaults`. Setup builds a new record from
// nothing and saves it only after every answer has been read (and, on a
// terminal, the server tested), so a missing or bad answer leaves the file
// untouched.
#include "cli/setup_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/server_check.h"
#include "cli/terminal.h"
#include "cli/unknown_flag.h"
#include "cli/wait_notice.h"
#include "config/build_settings.h"
#include "config/config.h"
#include "mail/address.h"

namespace postwick {
namespace {

constexpr std::string_view kNamePrompt = "Your name (displayed as sender, leave blank for none)";
constexpr std::string_view kPlaceholderHost = "smtp.example.com";

// A question and the line that answers it: on a terminal with the current
// value in brackets, which Enter keeps.
class Questions {
 public:
  Questions(Console& console, bool terminal) : console_(console), terminal_(terminal) {}

  // "PROMPT [SHOWN]: " (without the brackets when `shown` is empty), and the
  // answer trimmed of blanks; nullopt at the end of input. An empty answer
  // is the empty text.
  std::optional<std::string> ask(std::string_view prompt, std::string_view shown) {
    console_.out << prompt;
    if (!shown.empty()) console_.out << " [" << shown << "]";
    console_.out << ": " << std::flush;
    auto line = readWholeLine(console_.in);
    if (!line) return std::nullopt;
    return std::string(trimSpace(*line));
  }

  // Asks until `check` takes the answer (Enter gives `current`): on a
  // terminal a refused answer is explained and asked again; otherwise the
  // refusal is the result. nullopt at the end of input.
  Result<std::optional<std::string>> askChecked(
      std::string_view prompt, const std::string& current, std::string_view shown,
      const std::function<Status(const std::string&)>& check) {
    for (;;) {
      auto answer = ask(prompt, shown);
      if (!answer) return std::optional<std::string>();
      std::string value = answer->empty() ? current : *answer;
      Status ok = check(value);
      if (ok) return std::optional<std::string>(value);
      if (!terminal_) return fail(ok.error());
      console_.out << "  " << ok.error().message() << "\n";
    }
  }

 private:
  Console& console_;
  bool terminal_;
};

void printHint(Console& console) {
  console.out << "\nTest it: postwick send --to you@example.com --body 'test'\n";
}

// On a terminal or with --check: the server test, one line a step; a failure
// asks whether to save all the same. Returns whether to save.
bool testBeforeSaving(Console& console, const Environment& env, const SetupMode& mode,
                      const Config& config) {
  if (!mode.terminal && !mode.check) return true;
  console.out << "\nTesting " << config.Host << ":" << config.Port << " (no mail is sent)\n";
  const ServerProbe probe = checkServer(withWaitNotice(env, console), config);
  printProbe(console.out, probe);
  if (probe.ok()) return true;
  console.out << "Save anyway? [y/N] " << std::flush;
  auto answer = readWholeLine(console.in);
  const std::string yes = asciiLower(trimSpace(answer.value_or("")));
  if (yes == "y" || yes == "yes") return true;
  console.out << "Nothing saved.\n";
  return false;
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

Status checkHost(const std::string& host) {
  if (host.empty() || host.find_first_of(" \t") != std::string::npos) {
    return fail("Please give a host name such as smtp.example.org.");
  }
  return {};
}

Status checkPort(const std::string& text, bool terminal) {
  auto port = parseInt32(text);
  if (!terminal) return port ? Status() : fail(port.error());
  if (!port || *port < 1 || *port > 65535) {
    return fail(
        "Please give a port number from 1 to 65535 (587 is usual; 465 for TLS from the "
        "start).");
  }
  return {};
}

int managedRelay(Console& console, const Environment& env, const SetupMode& mode,
                 const Config& current) {
  console.out << "\n--- Tavomi Managed Relay ---\n\n";
  Questions questions(console, mode.terminal);
  const std::string name =
      questions.ask(kNamePrompt, mode.terminal ? current.SenderName : "").value_or("");

  const Config defaults = defaultConfig();
  Config config;
  config.Host = defaults.Host;
  config.Port = defaults.Port;
  config.From = defaults.From;
  config.User = defaults.User;
  config.Password = defaults.Password;
  config.AuthType = "PLAIN";
  config.SenderName = name.empty() && mode.terminal ? current.SenderName : name;
  if (!testBeforeSaving(console, env, mode, config)) return 1;
  if (int status = save(console, config, env); status != 0) return status;

  console.out << "\n\u2713 Configured for Tavomi managed relay\n"
              << "  Sending via: " << config.Host << "\n"
              << "  From: " << config.From << "\n";
  printHint(console);
  return 0;
}

// The custom server. `current` offers the values of a custom configuration
// already saved (on a terminal only; otherwise the placeholders).
int customServer(Console& console, const Environment& env, const SetupMode& mode,
                 const std::optional<Config>& current) {
  console.out << "\n--- Custom SMTP ---\n\n";
  Questions questions(console, mode.terminal);
  const bool terminal = mode.terminal;
  Config config;
  config.Host = current ? current->Host : std::string(kPlaceholderHost);
  config.Port = current ? current->Port : 587;
  config.AuthType = current && !current->AuthType.empty() ? current->AuthType : "PLAIN";

  auto host = questions.askChecked(
      "SMTP host", config.Host, config.Host,
      [&](const std::string& value) { return terminal ? checkHost(value) : Status(); });
  if (host && *host) config.Host = **host;

  auto port =
      questions.askChecked("SMTP port", std::to_string(config.Port), std::to_string(config.Port),
                           [&](const std::string& value) { return checkPort(value, terminal); });
  if (!port) {
    console.out << "Invalid port: " << port.error().message() << "\n";
    return 1;
  }
  if (*port) config.Port = *parseInt32(**port);

  // "Name <address>" gives the address here and the name as the next default.
  std::string offeredName = current ? current->SenderName : "";
  const std::string currentFrom = current ? current->From : "";
  auto from = questions.askChecked(
      "From address", currentFrom, currentFrom, [&](const std::string& value) -> Status {
        if (value.empty()) return fail("from address is required");
        auto address = parseAddress(value);
        if (address && address->angled) {
          config.From = address->mailbox;
          if (!address->displayName.empty()) offeredName = address->displayName;
          return {};
        }
        if (terminal && !address) {
          return fail(
              "Please give an e-mail address such as you@example.org or Your Name "
              "<you@example.org> (" +
              address.error().message() + ").");
        }
        config.From = value;
        return {};
      });
  if (!from || !*from) {
    console.out << "Error: from address is required\n";
    return 1;
  }

  const std::string name = questions.ask(kNamePrompt, offeredName).value_or("");
  config.SenderName = name.empty() ? offeredName : name;

  // No user name is a server that takes mail without a sign-in.
  const std::string currentUser = current ? current->User : "";
  config.User = questions.ask("SMTP username", currentUser).value_or("");
  if (config.User.empty()) config.User = currentUser;

  // A password is a whole line with only its line end removed (passwords may
  // hold blanks), read without echo on a terminal.
  const bool keepPassword = current && !current->Password.empty();
  for (;;) {
    auto line =
        readSecretLine(console, keepPassword ? "SMTP password [(set)]: " : "SMTP password: ");
    if (line && !trimSpace(*line).empty()) {
      config.Password = std::move(*line);
      break;
    }
    if (keepPassword) {
      config.Password = current->Password;
      break;
    }
    if (config.User.empty()) break;  // neither: no AUTH
    if (!terminal || !line) {
      console.out << "Error: password is required\n";
      return 1;
    }
    console.out << "  A user name needs its password (leave the user name empty for a server "
                   "without sign-in).\n";
  }

  if (!testBeforeSaving(console, env, mode, config)) return 1;
  if (int status = save(console, config, env); status != 0) return status;
  console.out << "\n\u2713 Custom SMTP configured\n"
              << "  Host: " << config.Host << ":" << config.Port << "\n"
              << "  From: " << config.From << "\n";
  printHint(console);
  return 0;
}

}  // namespace

// The limits are given to parseInteger, so the cast to int cannot lose digits. A Syntax error gets
// its own wording and any other error is reported as out of range: "5x" is invalid syntax,
// "2147483648" is out of range.
Result<int> parseInt32(std::string_view text) {
  auto value = parseInteger(text, INT32_MIN, INT32_MAX);
  if (!value) {
    return fail("parsing \"" + std::string(text) + "\": " +
                (value.error() == IntegerError::Syntax ? "invalid syntax" : "value out of range"));
  }
  return static_cast<int>(*value);
}

int runSetup(Console& console, const Environment& env, const SetupMode& mode) {
  // On a terminal a second run offers what the file holds.
  std::optional<Config> saved;
  if (mode.terminal) {
    if (auto text = loadConfigToUpdate(env); text && *text != defaultConfig()) saved = *text;
  }
  const bool savedIsManaged = saved && saved->Host == std::string(managedRelayHost);
  console.out << "=== Postwick Setup ===\n\n";
  if (!mode.offerManaged) {
    return customServer(console, env, mode, savedIsManaged ? std::nullopt : saved);
  }
  console.out << "1. Use Tavomi managed SMTP (recommended \u2014 just works)\n"
              << "2. Configure custom SMTP server\n\n";
  const std::string currentChoice = saved && !savedIsManaged ? "2" : "1";
  console.out << "Choose [" << currentChoice << "]: " << std::flush;
  std::string choice = std::string(trimSpace(readWholeLine(console.in).value_or("")));
  if (choice.empty() && mode.terminal) choice = currentChoice;
  if (choice == "2") return customServer(console, env, mode, savedIsManaged ? std::nullopt : saved);
  return managedRelay(console, env, mode, saved.value_or(Config{}));
}

int cmdSetup(const Args& args, Console& console, const Environment& env) {
  SetupMode mode;
  for (const std::string& arg : args) {
    if (!arg.starts_with("-")) continue;  // words after the command are ignored, as ever
    if (arg != "--check") {
      constexpr std::string_view kOptions[] = {"--check"};
      console.out << unknownFlag(arg, kOptions) << "\n";
      return 1;
    }
    mode.check = true;
  }
  mode.terminal = console.inFd >= 0 && ::isatty(console.inFd) == 1;
  mode.offerManaged = !relayToken.empty() && !managedRelayHost.empty();
  return runSetup(console, env, mode);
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
