// The command entry points that main() dispatches to. Each returns the process's
// exit status.
#pragma once

#include <string>
#include <vector>

#include "base/environment.h"
#include "cli/console.h"

namespace postwick {

using Args = std::vector<std::string>;

// The arguments do not include the command word itself: cmdConfig, for example, finds its verb in
// args[0]. A command that takes `args` does its own parsing.
int cmdSetup(const Args& args, Console& console, const Environment& env);
// Without an `args` parameter a command cannot see extra words, so refusing them is left to the
// caller.
int cmdUseDefaults(Console& console, const Environment& env);
int cmdLink(Console& console, const Environment& env);
int cmdUnlink(Console& console, const Environment& env);
int cmdSend(const Args& args, Console& console, const Environment& env);
int cmdSent(const Args& args, Console& console, const Environment& env);
int cmdMetrics(const Args& args, Console& console, const Environment& env);
int cmdServe(const Args& args, Console& console, const Environment& env);
// Finding bounces is no failure: the status is 0 once all messages were handled, and 1 for a
// usage, configuration, reading or recording error.
int cmdBounces(const Args& args, Console& console, const Environment& env);
int cmdSuppressed(const Args& args, Console& console, const Environment& env);
int cmdTemplates(const Args& args, Console& console, const Environment& env);
int cmdLogin(const Args& args, Console& console, const Environment& env);
int cmdLogout(Console& console, const Environment& env);
// A finished message from standard input; exit status after sysexits.h.
int cmdSendmail(const Args& args, Console& console, const Environment& env);
int cmdQueue(const Args& args, Console& console, const Environment& env);
int cmdCheck(const Args& args, Console& console, const Environment& env);
// No arguments at all mean "show".
int cmdConfig(const Args& args, Console& console, const Environment& env);

}  // namespace postwick
