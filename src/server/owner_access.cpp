#include "server/owner_access.h"

#include "base/strings.h"
#include "server/answers.h"

namespace postwick {
namespace {

void refuse(Exchange& exchange, int status, std::string_view message) {
  plainTextError(exchange.response, status, message);
  exchange.refused = true;
}

// The value of cookie `name` in the request's Cookie headers; empty when absent.
std::string cookieValue(const httplib::Request& request, std::string_view name) {
  auto [first, last] = request.headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      std::string_view pair = trimSpace(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
    }
  }
  return {};
}

std::string bearerToken(const httplib::Request& request) {
  if (request.get_header_value_count("Authorization") != 1) return {};
  const std::string header = request.get_header_value("Authorization");
  std::string_view value = header;
  constexpr std::string_view scheme = "bearer ";
  if (value.size() <= scheme.size() || asciiLower(value.substr(0, scheme.size())) != scheme) {
    return {};
  }
  return std::string(trimSpace(value.substr(scheme.size())));
}

bool ownerLetIn(Exchange& exchange, const ServiceAccess& access) {
  const httplib::Request& request = exchange.request;
  auto owner = access.peerOwner({request.remote_addr, request.remote_port},
                                {request.local_addr, request.local_port});
  if (!owner) {
    refuse(exchange, 403, "cannot tell which user is connecting: " + owner.error().message());
    return false;
  }
  if (!*owner) {
    // Not a socket of this machine: only off loopback can that be a client.
    if (access.loopback) {
      refuse(exchange, 403, "cannot tell which user is connecting: no such local socket");
      return false;
    }
    return true;
  }
  if (**owner != access.owner && **owner != 0) {
    refuse(exchange, 403, "this service belongs to another user");
    return false;
  }
  return true;
}

}  // namespace

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // the token's length is no secret
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

bool refuseOutsider(Exchange& exchange, const ServiceAccess& access) {
  if (!ownerLetIn(exchange, access)) return true;
  if (access.token.empty()) return false;
  const httplib::Request& request = exchange.request;
  if (sameSecret(bearerToken(request), access.token) ||
      sameSecret(cookieValue(request, kAccessCookie), access.token)) {
    return false;
  }
  if (request.method == "GET" && request.get_param_value_count("token") == 1 &&
      sameSecret(request.get_param_value("token"), access.token)) {
    // The token leaves the address (and the browser's history) for a cookie
    // that no script and no other site's request can carry. The banner's
    // address is the page's, so that is where the browser goes.
    exchange.response.status = 303;
    exchange.response.set_header("Location", "/");
    exchange.response.set_header("Set-Cookie", std::string(kAccessCookie) + "=" + access.token +
                                                   "; Path=/; HttpOnly; SameSite=Strict");
    exchange.refused = true;
    return true;
  }
  exchange.response.set_header("WWW-Authenticate", "Bearer");
  refuse(exchange, 401, "access token required");
  return true;
}

}  // namespace postwick
