/*
 * Drives the router with a table of routes whose handlers only record their own pattern, so a test
 * can read off which one ran. Paths go in as plain strings and come back as a pattern, "page" for
 * the fallback, or "301" with the location. The redirect answer is tested apart from matching.
 */
#include "server/router.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

// The service's own table, each handler naming itself.
struct NamedRouter {
  std::string last;
  // The handlers capture this object's address, so it must stay where it was built and not be
  // copied or moved.
  Router router{[this](Exchange&) { last = "page"; }};

  NamedRouter() {
    for (const char* pattern :
         {"/api/send", "/api/sent", "/track/open/", "/track/bounce/", "/api/metrics"}) {
      // Capturing the bare pointer is enough, as it refers to a string literal.
      router.add(pattern, [this, pattern](Exchange&) { last = pattern; });
    }
  }

  // The handler a path reaches, or "301 <location>".
  std::string route(std::string_view path) {
    RouteMatch match = router.match(path);
    // A redirect comes with a null handler, so it has to be dealt with before the call below.
    if (!match.redirect.empty()) return "301 " + match.redirect;
    httplib::Request request;
    httplib::Response response;
    Exchange exchange{request, response};
    last.clear();
    (*match.handler)(exchange);
    return last;
  }
};

// Exact patterns take neither a trailing slash nor a longer path, so "/api/send/" gets the page,
// while "/track/open/a/b/c" stays with its subtree.
TEST(Router, LongestMatchingPatternWinsAndEverythingElseGetsThePage) {
  NamedRouter r;
  struct Case {
    std::string_view path, want;
  } cases[] = {
      {"/", "page"},
      {"/anything", "page"},
      {"/api", "page"},
      {"/api/", "page"},
      {"/api/send", "/api/send"},
      {"/api/send/", "page"},
      {"/api/sendx", "page"},
      {"/API/SEND", "page"},
      {"/api/sent", "/api/sent"},
      {"/api/metrics", "/api/metrics"},
      {"/api/metrics/x", "page"},
      {"/track/open/", "/track/open/"},
      {"/track/open/0123abcd", "/track/open/"},
      {"/track/open/a/b/c", "/track/open/"},
      {"/track/bounce/tok", "/track/bounce/"},
      {"/track/opener", "page"},
      {"/track/", "page"},
      {"", "page"},
      {"*", "page"},
      {"http://example.com/api/send", "page"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.route(c.path), c.want) << c.path;
}

TEST(Router, SubtreeBarePathRedirectsToTheSlashForm) {
  NamedRouter r;
  EXPECT_EQ(r.route("/track/open"), "301 /track/open/");
  EXPECT_EQ(r.route("/track/bounce"), "301 /track/bounce/");
  // An exact pattern for the bare path takes it instead.
  r.router.add("/track/open", [&](Exchange&) { r.last = "exact"; });
  EXPECT_EQ(r.route("/track/open"), "exact");
}

TEST(Router, PatternOfTheMatchNamesTheRoute) {
  NamedRouter r;
  EXPECT_EQ(r.router.match("/track/open/x").pattern, "/track/open/");
  EXPECT_EQ(r.router.match("/nowhere").pattern, "");
}

TEST(Router, RedirectKeepsTheQuery) {
  for (auto [target, want] : {std::pair{"/track/open", "/track/open/"},
                              std::pair{"/track/open?a=1&b", "/track/open/?a=1&b"}}) {
    // Only the target is set, because the redirect takes its query from there and its path from
    // the argument.
    httplib::Request request;
    request.target = target;
    httplib::Response response;
    answerRedirect(request, response, "/track/open/");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.get_header_value("Location"), want);
    EXPECT_TRUE(response.body.empty());
  }
}

}  // namespace
}  // namespace postwick
