// `postwick suppressed [list|add ADDRESS|remove ADDRESS] [--json]`: shows and
// edits the suppression list that batch sends consult.
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/columns.h"
#include "base/json.h"
#include "base/mailbox.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "records/suppression.h"

namespace postwick {
namespace {

struct SuppressedOptions {
  std::string action = "list";
  std::string address;
  bool json = false;
};

constexpr std::string_view kUsage =
    "Usage: postwick suppressed [list|add ADDRESS|remove ADDRESS] [--json]";

// --json anywhere; the first other word is the action, the next its address.
std::optional<SuppressedOptions> parseOptions(const Args& args) {
  SuppressedOptions options;
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      options.json = true;
    } else {
      words.push_back(arg);
    }
  }
  if (!words.empty()) options.action = words[0];
  const bool needsAddress = options.action == "add" || options.action == "remove";
  if (options.action != "list" && !needsAddress) return std::nullopt;
  if (words.size() != (needsAddress ? 2u : words.empty() ? 0u : 1u)) return std::nullopt;
  if (needsAddress) options.address = words[1];
  return options;
}

// A mailbox a batch row could carry: local part, "@", domain, no blanks.
bool plausibleMailbox(std::string_view address) {
  const std::string box = mailboxOf(address);
  std::size_t at = box.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < box.size() &&
         std::none_of(box.begin(), box.end(), [](char c) {
           return isAsciiSpace(c) || static_cast<unsigned char>(c) < 0x20;
         });
}

int failWith(Console& console, bool json, const std::string& message) {
  console.out << (json ? encodeErrorObject(message) : message) << '\n';
  return 1;
}

void printList(Console& console, const std::vector<Suppression>& list, bool json) {
  if (json) {
    console.out << encodeSuppressions(list) << '\n';
    return;
  }
  if (list.empty()) {
    console.out << "No suppressed addresses.\n";
    return;
  }
  ColumnWriter columns;
  columns.write("ADDRESS\tREASON\tSINCE\n");
  for (const Suppression& s : list) {
    columns.write(fmt::format("{}\t{}\t{}\n", s.address, s.reason, s.time));
  }
  console.out << columns.flush();
}

}  // namespace

int cmdSuppressed(const Args& args, Console& console, const Environment& env) {
  const bool wantsJson = std::find(args.begin(), args.end(), "--json") != args.end();
  auto options = parseOptions(args);
  if (!options) return failWith(console, wantsJson, std::string(kUsage));
  const bool json = options->json;

  if (options->action == "add") {
    if (!plausibleMailbox(options->address)) {
      return failWith(console, json, fmt::format("Error: invalid address: {}", options->address));
    }
    auto added = suppressAddress(env, options->address, kManual);
    if (!added) {
      return failWith(console, json,
                      "Error updating the suppression list: " + added.error().message());
    }
    if (!json) {
      const std::string box = mailboxOf(options->address);
      console.out << (*added ? fmt::format("\u2713 {} is now suppressed\n", box)
                             : fmt::format("{} is already on the suppression list\n", box));
      return 0;
    }
  } else if (options->action == "remove") {
    auto removed = unsuppressAddress(env, options->address);
    if (!removed) {
      return failWith(console, json,
                      "Error updating the suppression list: " + removed.error().message());
    }
    if (!*removed) {
      return failWith(console, json,
                      fmt::format("Error: {} is not on the suppression list", options->address));
    }
    if (!json) {
      console.out << fmt::format("\u2713 {} is no longer suppressed\n",
                                 mailboxOf(options->address));
      return 0;
    }
  }
  auto list = loadSuppressions(env);
  if (!list) {
    return failWith(console, json, "Error loading the suppression list: " + list.error().message());
  }
  printList(console, *list, json);
  return 0;
}

}  // namespace postwick
