// Dispatch of the first argument to a command, driven by one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "cli/console.h"

namespace postwick {

// Runs the command that argv[0] names with the rest of the arguments (for the
// commands that take any) and returns the exit status; the usage text when
// there is no argument or a help word, and after "Unknown command" for a word
// that names none.
int dispatch(const std::vector<std::string>& argv, Console& console, const Environment& env);

// dispatch, unless the program was started under the name sendmail
// (`programName` is argv[0]): then all of argv goes to the sendmail command.
int dispatchProgram(std::string_view programName, const std::vector<std::string>& argv,
                    Console& console, const Environment& env);

}  // namespace postwick
