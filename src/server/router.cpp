/*
 * Keeps the routes in a list and scans all of it for each path, so the order of registration
 * matters only between identical patterns, where the first one added wins.
 */
#include "server/router.h"

namespace postwick {
namespace {

bool isSubtree(std::string_view pattern) {
  return pattern.ends_with('/');
}

bool matches(std::string_view pattern, std::string_view path) {
  return isSubtree(pattern) ? path.starts_with(pattern) : path == pattern;
}

}  // namespace

void Router::add(std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(pattern), std::move(handler)});
}

RouteMatch Router::match(std::string_view path) const {
  const Route* best = nullptr;
  bool exact = false;
  for (const Route& route : routes_) {
    if (matches(route.pattern, path) &&
        (best == nullptr || route.pattern.size() > best->pattern.size())) {
      best = &route;
    }
    exact = exact || route.pattern == path;
  }
  // "/track/open" names the subtree "/track/open/" unless some pattern claims it
  // exactly: send the client to the canonical form.
  if (!exact) {
    for (const Route& route : routes_) {
      // For the path "/track/open" (11 characters) this finds "/track/open/" (12). The redirect
      // takes precedence over a shorter subtree that also matched.
      if (isSubtree(route.pattern) && route.pattern.size() == path.size() + 1 &&
          route.pattern.starts_with(path)) {
        return RouteMatch{nullptr, route.pattern, route.pattern};
      }
    }
  }
  if (best == nullptr) return RouteMatch{&fallback_, {}, {}};
  // The match points into the route list, so it holds only until the next route is added.
  return RouteMatch{&best->handler, best->pattern, {}};
}

void answerRedirect(const httplib::Request& request, httplib::Response& response,
                    const std::string& location) {
  std::string target = location;
  // The query comes from the raw target, since routing sees the path without it.
  if (auto query = request.target.find('?'); query != std::string::npos) {
    target += request.target.substr(query);
  }
  response.status = 301;
  response.set_header("Location", target);
}

}  // namespace postwick
