// Which hosts count as this machine. Two rules, each for its own purpose.
#pragma once

#include <string_view>

namespace postwick {

// True for an address that only this machine can reach: "localhost", any IPv4
// address in 127.0.0.0/8 and the IPv6 address ::1 in any spelling.
bool isLoopbackAddress(std::string_view host);

// True for exactly "localhost", "127.0.0.1" or "::1" (127.0.0.2 is not): the
// names an SMTP server may have to be sent credentials without encryption.
bool isCanonicalLocalHost(std::string_view name);

}  // namespace postwick
