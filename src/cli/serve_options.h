// The options of `serve`.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/commands.h"

namespace postwick {

struct ServeOptions {
  int port = 5090;
  // Empty: the loopback addresses. Otherwise the one address to listen on.
  std::string host;
  // Empty: no public listener. Otherwise "--public"'s value as given.
  std::string publicAddress;
};

// A listening address split into host and port.
struct ListenAddress {
  std::string host;
  int port = 0;
};

// Reads the arguments left to right. "--port" with a following argument takes it
// as a base-10 integer (optional sign, digits only); a value that does not
// convert, or is not above 0, is ignored and the port stays as it was. "--host"
// with a following non-empty argument takes it as the listening address. A
// trailing option without a value and every other argument are ignored; the
// last accepted value wins. Nothing here is an error: a port above 65535 fails
// later, when listening.
// "--public" with a following non-empty argument takes it, unchecked (see
// parseListenAddress). Each of the three also takes its value joined by "="
// (--port=8080).
ServeOptions parseServeOptions(const Args& args);

// "HOST:PORT", or "[V6]:PORT" for an IPv6 address; the port a decimal integer
// above 0 (one above 65535 fails when listening). The error is
// "listen tcp <text>: invalid address", reported like a listen failure.
Result<ListenAddress> parseListenAddress(const std::string& text);

}  // namespace postwick
