// Runs a user's shell command and takes what it prints, within a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

struct ShellOutput {
  bool timedOut = false;  // killed at the limit, with every process it started
  int status = 0;         // exit status; 128 + the signal when a signal ended it
  std::string out;        // standard output, up to the cap
};

// Runs `command` with /bin/sh -c, standard input from /dev/null, standard
// error the program's own, and env's variables as its environment, in a
// process group of its own so that the limit ends everything it started.
// Output beyond `cap` bytes is dropped. Failing to start is the error.
Result<ShellOutput> runShellCommand(const Environment& env, const std::string& command,
                                    std::chrono::milliseconds limit, std::size_t cap = 64 * 1024);

}  // namespace postwick
