#include "cli/serve_options.h"

#include <limits>

#include "base/strings.h"
#include "cli/long_option.h"

namespace postwick {

ServeOptions parseServeOptions(const Args& args) {
  ServeOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const LongOption option = splitLongOption(args[i]);
    if (option.name != "--port" && option.name != "--host" && option.name != "--public") continue;
    const auto given = optionValue(option, args, i);
    if (!given) break;
    const std::string& value = *given;
    if (option.name == "--port") {
      if (auto port = parseInteger(value, 1, std::numeric_limits<int>::max())) {
        options.port = static_cast<int>(*port);
      }
    } else if (option.name == "--host") {
      if (!value.empty()) options.host = value;
    } else if (!value.empty()) {
      options.publicAddress = value;
    }
  }
  return options;
}

Result<ListenAddress> parseListenAddress(const std::string& text) {
  auto invalid = [&] { return fail("listen tcp " + text + ": invalid address"); };
  std::string_view rest = text;
  ListenAddress address;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return invalid();
    address.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.starts_with(':')) return invalid();
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return invalid();
    address.host = std::string(rest.substr(0, colon));
    if (address.host.find(':') != std::string::npos) return invalid();
    rest = rest.substr(colon);
  }
  auto port = parseInteger(rest.substr(1), 1, std::numeric_limits<int>::max());
  if (!port || rest.substr(1).starts_with('+')) return invalid();
  address.port = static_cast<int>(*port);
  return address;
}

}  // namespace postwick
