// The HTTP library's server, with binding that reports why it failed and a
// listen backlog long enough for bursts of clients.
#pragma once

#include <string>

#include <httplib.h>

#include "base/error.h"

namespace postwick {

// "127.0.0.1:5090", "[::1]:5090": an address and port as they appear in a URL.
std::string hostPort(const std::string& host, int port);

class HttpServer : public httplib::Server {
 public:
  HttpServer();

  // Binds the listening socket to host:port. On failure the error names the
  // address and the cause, for example "listen tcp 127.0.0.1:5090: bind:
  // Address already in use", and carries the system error code.
  Status bind(const std::string& host, int port);
};

}  // namespace postwick
