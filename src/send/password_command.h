// The configuration's password_command: a shell command whose first line of
// output is the SMTP secret (from a password store or a token helper).
#pragma once

#include <chrono>
#include <string>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

// Runs `command` and returns the first line it printed, without its line end.
// Errors: "password_command exited with status %d", "password_command printed
// nothing", "password_command took longer than 30 s" (whatever `limit` is).
Result<std::string> runPasswordCommand(const Environment& env, const std::string& command,
                                       std::chrono::milliseconds limit);

}  // namespace postwick
