// The Host and Origin checks. The input's lines: the first is the address the
// service listens on, each further one a header, "H<value>" for Host and
// "O<value>" for Origin (repeats allowed). A request the checks accept must
// name the service exactly: a look-alike (a longer name that starts alike, a
// port that is not all digits, another origin) is never let through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "server/request_checks.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host without a trailing ":<digits>" port.
std::string_view withoutPort(std::string_view host) {
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return host;
  std::string_view port = host.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return host;
  }
  return host.substr(0, colon);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = input.find('\n', start);
    lines.push_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string listenHost(lines[0]);
  httplib::Request request;
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::string value(lines[i].substr(1));
    if (lines[i][0] == 'H') {
      request.headers.emplace("Host", value);
      hosts.push_back(value);
    } else if (lines[i][0] == 'O') {
      request.headers.emplace("Origin", value);
      origins.push_back(value);
    }
  }

  if (postwick::hostIsLoopback(request, listenHost)) {
    if (hosts.size() != 1) std::abort();
    std::string name(withoutPort(lower(hosts[0])));
    std::string own = lower(listenHost);
    if (own.find(':') != std::string::npos) own = "[" + own + "]";
    if (name != "localhost" && name != "127.0.0.1" && name != "[::1]" &&
        (own.empty() || name != own)) {
      std::abort();
    }
  }
  if (postwick::originAllowed(request) && !origins.empty()) {
    if (origins.size() != 1 || hosts.size() != 1 || hosts[0].empty() ||
        lower(origins[0]) != "http://" + lower(hosts[0])) {
      std::abort();
    }
  }
  return 0;
}
