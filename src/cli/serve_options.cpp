/*
 * Scans the arguments once, pairing --port and --host with the word after each and keeping the
 * earlier setting when that word is unusable.
 */
#include "cli/serve_options.h"

#include <limits>

#include "base/strings.h"

namespace postwick {

ServeOptions parseServeOptions(const Args& args) {
  ServeOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    // The last argument has nothing after it, so it cannot set anything.
    if (i + 1 >= args.size()) break;
    if (args[i] == "--port") {
      if (auto port = parseInteger(args[i + 1], 1, std::numeric_limits<int>::max())) {
        options.port = static_cast<int>(*port);
      }
      ++i;
    } else if (args[i] == "--host") {
      if (!args[i + 1].empty()) options.host = args[i + 1];
      ++i;
    }
  }
  return options;
}

}  // namespace postwick
