// The command entry points that main() dispatches to. Each returns the process's
// exit status.
#pragma once

#include <string>
#include <vector>

#include "base/console.h"

namespace postwick {

using Args = std::vector<std::string>;

int cmdSetup(Console& console);
int cmdUseDefaults(Console& console);
int cmdLink(Console& console);
int cmdUnlink(Console& console);
int cmdSend(const Args& args, Console& console);
int cmdSent(const Args& args, Console& console);
int cmdMetrics(Console& console);
int cmdServe(const Args& args, Console& console);
int cmdTemplates(const Args& args, Console& console);

}  // namespace postwick
