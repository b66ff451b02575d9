// What the program takes from the process it runs in: the files under HOME,
// the temporary folder, the clock, the random source and the environment
// variables. Resolved once (in main, and once for the service) and passed
// down, so that nothing below reads the process environment and tests build
// the value they need.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/random.h"

namespace postwick {

struct Environment {
  std::string home;           // HOME, unchanged (empty when unset)
  std::string configDir;      // <home>/.config/postwick
  std::string configFile;     // <config dir>/config.json
  std::string templatesFile;  // <config dir>/templates.json
  std::string stateDir;       // <home>/.local/state/postwick
  std::string sentLog;        // <state dir>/sent.json
  std::string tempDir;        // TMPDIR when set and not empty, else /tmp
  std::function<std::time_t()> now;
  RandomHexSource random;
  // Where a working function tells what is no error but must not pass
  // unnoticed (a damaged line of the history set aside): one line, without its
  // line end. Standard error unless the caller says otherwise.
  std::function<void(std::string_view)> warn;
  // The variables, for proxies, certificate roots and the $NAME references a
  // user writes in file patterns.
  std::map<std::string, std::string, std::less<>> variables;
  // Where a command on a terminal tells of a server slow to answer (its name
  // and what is awaited; "" once the answer came); none elsewhere.
  std::function<void(std::string_view host, std::string_view waitingFor)> serverWaitNotice;

  // A variable's value; "" when it is not set.
  std::string variable(std::string_view name) const;
};

// The paths under `home` (an empty HOME gives relative paths), the temporary
// folder from TMPDIR in `variables`, the real clock and the kernel's random
// source.
Environment makeEnvironment(std::string home,
                            std::map<std::string, std::string, std::less<>> variables = {});

// The process's own environment, read now.
Environment processEnvironment();

}  // namespace postwick
