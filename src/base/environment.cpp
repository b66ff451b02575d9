/*
 * An Environment is built in one pass from a home folder and a variable map: paths first, then the
 * temporary folder, then the default clock, random source and warning output. The process version
 * only gathers that map and HOME and hands them on.
 */
#include "base/environment.h"

#include <unistd.h>

#include "base/files.h"

namespace postwick {

std::string Environment::variable(std::string_view name) const {
  auto found = variables.find(name);
  return found == variables.end() ? std::string() : found->second;
}

Environment makeEnvironment(std::string home,
                            std::map<std::string, std::string, std::less<>> variables) {
  Environment env;
  env.configDir = joinPath({home, ".config/postwick"});
  env.configFile = joinPath({env.configDir, "config.json"});
  env.templatesFile = joinPath({env.configDir, "templates.json"});
  env.stateDir = joinPath({home, ".local/state/postwick"});
  env.sentLog = joinPath({env.stateDir, "sent.json"});
  // Moved only now, because the paths above are built from it.
  env.home = std::move(home);
  // Must come before the TMPDIR lookup, which reads the member and not the parameter.
  env.variables = std::move(variables);
  const std::string tmpdir = env.variable("TMPDIR");
  env.tempDir = tmpdir.empty() ? "/tmp" : tmpdir;
  env.now = [] { return std::time(nullptr); };
  env.random = randomHex;
  env.warn = [](std::string_view line) {
    std::string whole(line);
    whole += '\n';
    // One write, so that lines of concurrent threads do not mix.
    (void)writeAll(STDERR_FILENO, whole, "write standard error");
  };
  return env;
}

Environment processEnvironment() {
  std::map<std::string, std::string, std::less<>> variables;
  for (char** entry = ::environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Split at the first "=", so a value may hold more of them: "A=b=c" sets A to "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // The first of two settings of one name wins, as with getenv.
    variables.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  std::string home;
  // Copied out, since the map itself is moved away next.
  if (auto found = variables.find("HOME"); found != variables.end()) home = found->second;
  return makeEnvironment(std::move(home), std::move(variables));
}

}  // namespace postwick
