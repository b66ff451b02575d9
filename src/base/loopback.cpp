/*
 * Parses the text as IPv4, then as IPv6, and tests the binary value; the canonical check compares
 * spellings only.
 */
#include "base/loopback.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace postwick {

bool isLoopbackAddress(std::string_view host) {
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 &&
         std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

bool isCanonicalLocalHost(std::string_view name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

}  // namespace postwick
