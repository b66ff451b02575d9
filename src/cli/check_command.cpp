// `postwick check`: the server test of the configuration, or of the host,
// port and user given, without sending or changing anything.
#include <fmt/format.h>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/long_option.h"
#include "cli/server_check.h"
#include "cli/unknown_flag.h"
#include "cli/wait_notice.h"
#include "config/config.h"

namespace postwick {

// Reads all flags, loads the configuration and lays the given values over that copy in memory,
// which is then probed and not saved. Bad arguments, an unreadable configuration and a failed
// probe all end with status 1.
int cmdCheck(const Args& args, Console& console, const Environment& env) {
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> user;
  bool json = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const LongOption option = splitLongOption(args[i]);
    if (option.name == "--json") {
      if (option.value) {
        console.out << "Error: --json takes no value\n";
        return 1;
      }
      json = true;
      continue;
    }
    // Points at the variable the flag fills. Null marks anything else, including a bare word
    // without dashes. A flag given twice keeps its last value.
    std::optional<std::string>* target = option.name == "--host"   ? &host
                                         : option.name == "--port" ? &port
                                         : option.name == "--user" ? &user
                                                                   : nullptr;
    if (target == nullptr) {
      constexpr std::string_view kOptions[] = {"--host", "--port", "--user", "--json"};
      console.out << unknownFlag(args[i], kOptions) << "\n";
      return 1;
    }
    *target = optionValue(option, args, i);
    if (!*target) {
      console.out << "Error: " << args[i] << " needs a value\n";
      return 1;
    }
  }
  auto config = loadConfig(env);
  if (!config) {
    console.out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  if (host) config->Host = *host;
  if (user) config->User = *user;
  // The range is checked only after the configuration has loaded, so with both an unreadable
  // configuration and "--port 70000" the configuration error is the one shown.
  if (port) {
    auto number = parseInteger(*port, 1, 65535);
    if (!number) {
      console.out << "Error: --port must be a number from 1 to 65535\n";
      return 1;
    }
    config->Port = static_cast<int>(*number);
  }
  const ServerProbe probe = checkServer(withWaitNotice(env, console), *config);
  if (json) {
    console.out << probeJson(*config, probe) << "\n";
  } else {
    printProbe(console.out, probe);
  }
  return probe.ok() ? 0 : 1;
}

}  // namespace postwick
