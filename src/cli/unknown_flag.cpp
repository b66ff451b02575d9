#include "cli/unknown_flag.h"

#include <vector>

#include "base/nearest_word.h"
#include "cli/long_option.h"

namespace postwick {

std::span<const OptionAlias> sendOptionAliases() {
  static constexpr OptionAlias kAliases[] = {
      {"--attach", "--file"},
      {"--attachment", "--file"},
      {"--attachments", "--file"},
      {"-a", "--file"},
      {"-A", "--file"},
      {"--files", "--file"},
      {"--carbon-copy", "--cc"},
      {"--blind-copy", "--bcc"},
      {"--recipient", "--to"},
      {"--rcpt", "--to"},
      {"--title", "--subject"},
      {"--text", "--body"},
      {"--message", "--body"},
      {"--msg", "--body"},
      {"--html", "--html-body"},
      {"--from", "--from-name"},
      {"--sender", "--from-name"},
      {"--name", "--from-name"},
      {"--reply", "--reply-to"},
      {"--var", "--vars"},
      {"--variable", "--vars"},
      {"--list", "--recipients"},
      {"--csv", "--recipients"},
      {"--dryrun", "--dry-run"},
      {"--simulate", "--dry-run"},
      {"--smtp-host", "--relay-host"},
  };
  return kAliases;
}

std::string unknownFlag(std::string_view word, std::span<const std::string_view> options,
                        std::span<const OptionAlias> aliases) {
  std::string message = "Unknown flag: " + std::string(word);
  const std::string name = splitLongOption(word).name;
  for (const OptionAlias& alias : aliases) {
    if (alias.typed == name) return message + "; did you mean " + std::string(alias.meant) + "?";
  }
  if (!name.starts_with("--")) return message;
  // Spelling is compared without the dashes, which every long option shares.
  std::vector<std::string_view> names;
  for (std::string_view option : options) {
    if (option.starts_with("--")) names.push_back(option.substr(2));
  }
  if (auto nearest = nearestWord(std::string_view(name).substr(2), names)) {
    message += "; did you mean --" + std::string(*nearest) + "?";
  }
  return message;
}

}  // namespace postwick
