// The help of each command: `postwick help COMMAND` and `postwick COMMAND --help`.
#pragma once

#include <string_view>

namespace postwick {

struct CommandHelp {
  std::string_view word;  // the command word
  std::string_view text;  // synopsis, then one line for each option; ends in a newline
};

// The help of a command word ("log" shares that of "sent"); null when the
// word is no command.
const CommandHelp* findCommandHelp(std::string_view word);

}  // namespace postwick
