// The service's path router. Routing is by path alone: no pattern names a method
// or a host. A pattern ending in "/" is a subtree pattern and matches that path
// and every path below it; any other pattern matches exactly its own path. The
// longest matching pattern wins, and a request that matches none goes to the
// fallback, so every path and method gets an answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace postwick {

// One request being answered. `body` reads the request body; it is null for the
// methods whose body the HTTP library never reads (GET, HEAD, OPTIONS, and the
// methods it does not know). A handler that reads the body sets `bodyRead`, so
// that the service does not try to drain it afterwards.
struct Exchange {
  const httplib::Request& request;
  httplib::Response& response;
  const httplib::ContentReader* body = nullptr;
  bool bodyRead = false;
  // False when the service listens on loopback and the Host header names some
  // other host: the handler must refuse the request.
  bool hostAllowed = true;
  // Set by a handler that refuses the request: its body is never read, since a
  // hostile page could make it huge and malformed, and the connection is closed.
  bool refused = false;
};

using Handler = std::function<void(Exchange&)>;

// What a path routes to: a handler with the pattern that chose it, or a redirect
// of a subtree's bare path to the path with the slash.
struct RouteMatch {
  const Handler* handler = nullptr;  // null when `redirect` is set
  std::string_view pattern;          // the matching pattern; empty for the fallback
  std::string redirect;              // the path to send the client to, with status 301
};

class Router {
 public:
  explicit Router(Handler fallback) : fallback_(std::move(fallback)) {}

  // Registers `pattern`, which starts with "/" and is longer than "/": the
  // fallback plays the part of "/".
  void add(std::string pattern, Handler handler);

  // The route for a decoded request path (query excluded).
  RouteMatch match(std::string_view path) const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
  Handler fallback_;
};

// Answers a subtree's bare path: 301 to `location`, with the query of the
// original request target kept.
void answerRedirect(const httplib::Request& request, httplib::Response& response,
                    const std::string& location);

}  // namespace postwick
