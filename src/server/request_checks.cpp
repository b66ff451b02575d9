/*
 * Judges a request by its Host and Origin headers alone. The predicates only read the request; the
 * refusals answer 403, set the exchange's refused flag and return true so that the caller stops.
 * The Host verdict is read from exchange.hostAllowed, which must be set before either refusal
 * runs.
 */
#include "server/request_checks.h"

#include <algorithm>

#include "base/strings.h"
#include "server/answers.h"

namespace postwick {
namespace {

// The single value of header `name`, or nullptr when it is absent or repeated.
const std::string* singleHeader(const httplib::Request& request, const char* name) {
  auto [first, last] = request.headers.equal_range(name);
  if (first == last || std::next(first) != last) return nullptr;
  return &first->second;
}

}  // namespace

bool hostIsLoopback(const httplib::Request& request, std::string_view listenHost) {
  const std::string* header = singleHeader(request, "Host");
  if (header == nullptr) return false;
  std::string host = asciiLower(*header);
  std::string own = asciiLower(listenHost);
  if (own.find(':') != std::string::npos) own = "[" + own + "]";
  for (std::string_view name : {std::string_view("localhost"), std::string_view("127.0.0.1"),
                                std::string_view("[::1]"), std::string_view(own)}) {
    if (name.empty()) continue;
    if (host == name) return true;
    // Equality was ruled out above, so a host starting with the name is longer and the index stays
    // in range. "localhost:5090" passes; "localhost.example" fails at the dot.
    if (host.starts_with(name) && host[name.size()] == ':' &&
        allAsciiDigits(std::string_view(host).substr(name.size() + 1))) {
      return true;
    }
  }
  return false;
}

bool originAllowed(const httplib::Request& request) {
  if (!request.has_header("Origin")) return true;
  const std::string* origin = singleHeader(request, "Origin");
  const std::string* host = singleHeader(request, "Host");
  if (origin == nullptr || host == nullptr || host->empty()) return false;
  return asciiLower(*origin) == "http://" + asciiLower(*host);
}

bool refuseForeignHost(Exchange& exchange) {
  if (exchange.hostAllowed) return false;
  plainTextError(exchange.response, 403, "host not allowed");
  exchange.refused = true;
  return true;
}

bool refuseCrossSite(Exchange& exchange) {
  if (refuseForeignHost(exchange)) return true;
  if (originAllowed(exchange.request)) return false;
  errorAnswer(exchange.response, "cross-origin request refused", 403);
  exchange.refused = true;
  return true;
}

}  // namespace postwick
