// The options of `serve`.
#pragma once

#include <string>

#include "cli/commands.h"

namespace postwick {

struct ServeOptions {
  int port = 5090;
  // Empty: the loopback addresses. Otherwise the one address to listen on.
  std::string host;
};

// Reads the arguments left to right. "--port" with a following argument takes it
// as a base-10 integer (optional sign, digits only); a value that does not
// convert, or is not above 0, is ignored and the port stays as it was. "--host"
// with a following non-empty argument takes it as the listening address. A
// trailing option without a value and every other argument are ignored; the
// last accepted value wins. Nothing here is an error: a port above 65535 fails
// later, when listening.
ServeOptions parseServeOptions(const Args& args);

}  // namespace postwick
