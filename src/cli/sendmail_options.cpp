#include "cli/sendmail_options.h"

#include <fmt/format.h>

#include <string_view>

#include "mail/address.h"

namespace postwick {

const char* const kSendmailUsage = "Usage: sendmail [-t] [-i] [-f ADDR] [-F NAME] [--] [ADDR...]";

namespace {

// Letters that take a value; all but f and F are only checked.
constexpr std::string_view kValueLetters = "fFBNRVLXob";
// Letters that stand alone: t and i do something, m, v and G are ignored.
constexpr std::string_view kFlagLetters = "timvG";

Status takeValue(SendmailOptions& options, char letter, const std::string& value) {
  switch (letter) {
    case 'f':
      options.sender = value;
      return {};
    case 'F':
      options.fullName = value;
      return {};
    case 'o':
      if (value == "i") {
        options.dotEnds = false;
        return {};
      }
      for (std::string_view ignored : {"di", "db", "em", "ee", "m"}) {
        if (value == ignored) return {};
      }
      return fail(fmt::format("unknown option -o{}", value));
    case 'b':
      if (value == "m") return {};  // deliver mail, the only mode there is
      return fail(fmt::format("unknown option -b{}", value));
    case 'B':
      if (value == "7BIT" || value == "8BITMIME") return {};
      return fail(fmt::format("unknown option -B{}", value));
    default:  // N, R, V, L, X: delivery notices, envelope ids, log names
      return {};
  }
}

}  // namespace

Result<SendmailOptions> parseSendmailOptions(const std::vector<std::string>& args) {
  SendmailOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      for (std::string& item : splitAddressList(arg)) options.recipients.push_back(std::move(item));
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      if (kFlagLetters.find(letter) != std::string_view::npos) {
        if (letter == 't') options.fromHeaders = true;
        if (letter == 'i') options.dotEnds = false;
        continue;
      }
      if (kValueLetters.find(letter) == std::string_view::npos) {
        return fail(fmt::format("unknown option -{}", letter));
      }
      std::string value;
      if (at + 1 < arg.size()) {
        value = arg.substr(at + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail(fmt::format("option -{} needs a value", letter));
      }
      if (auto taken = takeValue(options, letter, value); !taken) return fail(taken.error());
      break;
    }
  }
  return options;
}

}  // namespace postwick
