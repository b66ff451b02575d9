#include "cli/serve_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace postwick {
namespace {

std::optional<int> parseDecimal(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

ServeOptions parseServeOptions(const Args& args) {
  ServeOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) break;
    if (args[i] == "--port") {
      if (auto port = parseDecimal(args[i + 1]); port && *port > 0) options.port = *port;
      ++i;
    } else if (args[i] == "--host") {
      if (!args[i + 1].empty()) options.host = args[i + 1];
      ++i;
    }
  }
  return options;
}

bool isLoopbackAddress(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
         std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

}  // namespace postwick
