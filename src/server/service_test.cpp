/*
 * Calls Service::handle and isUnknownMethodRefusal directly on hand-built requests, without a
 * socket. `parsed` makes the request, ScratchState supplies the state the handlers share, and
 * FailingBody plays a body that cannot be parsed. The checks cover the answer's status, whether
 * the body was read, and whether the connection is marked to close.
 */
#include "server/service.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

// The state of a service whose files live in a scratch home.
struct ScratchState {
  // Order matters: `state` is built from the two members above it and keeps a reference to
  // `errors`, so it must be constructed last and destroyed first.
  testing::ScratchDir home;
  std::ostringstream errors;
  ServiceState state{makeEnvironment(home.path()), errors};
};

// A request as the library hands it over after parsing it in full.
httplib::Request parsed(std::string method, std::string path, std::string host) {
  httplib::Request request;
  request.method = std::move(method);
  // Copied here, before the next line moves `path` away.
  request.target = path;
  request.path = std::move(path);
  request.version = "HTTP/1.1";
  if (!host.empty()) request.headers.emplace("Host", host);
  // isUnknownMethodRefusal takes this header as the sign that the request's headers were parsed.
  request.headers.emplace("REMOTE_ADDR", "127.0.0.1");
  return request;
}

TEST(Service, HostCheckOnLoopbackOnly) {
  // "/track/open" lacks the route's final slash and is redirected, but a foreign Host gets 403 for
  // the same path, so the check comes before the redirect. With `loopback` false a foreign Host
  // gets through, to the page (200) or to the method check of /api/send (405).
  struct Case {
    bool loopback;
    std::string method, path, host;
    int status;
  } cases[] = {
      {true, "GET", "/", "localhost:5090", 200},
      {true, "GET", "/", "rebound.example:5090", 403},
      {true, "GET", "/track/open", "rebound.example", 403},
      {true, "GET", "/track/open", "127.0.0.1", 301},
      {true, "OPTIONS", "/api/send", "rebound.example", 403},
      {true, "OPTIONS", "/api/send", "[::1]:5090", 200},
      {false, "GET", "/", "rebound.example:5090", 200},
      {false, "GET", "/api/send", "rebound.example:5090", 405},
  };
  for (const auto& c : cases) {
    ScratchState scratch;
    Service service(scratch.state, c.loopback);
    httplib::Request request = parsed(c.method, c.path, c.host);
    httplib::Response response;
    Exchange exchange{request, response};
    service.handle(exchange);
    EXPECT_EQ(response.status, c.status) << c.loopback << ' ' << c.method << ' ' << c.host;
  }
}

TEST(Service, UnreadBodiesEndTheConnection) {
  ScratchState scratch;
  Service service(scratch.state, true);
  for (auto [length, close] : {std::pair{"", false}, std::pair{"0", false}, std::pair{"5", true}}) {
    httplib::Request request = parsed("GET", "/", "localhost");
    // An empty string stands for no Content-Length header at all, which, like "0", means there is
    // no body to leave behind.
    if (*length) request.headers.emplace("Content-Length", length);
    httplib::Response response;
    // No body reader is given, as for the library's GET handlers, so settleBody can only judge by
    // the headers.
    Exchange exchange{request, response};
    service.handle(exchange);
    EXPECT_EQ(response.get_header_value("Connection") == "close", close) << length;
  }
}

// A body reader that fails the way the library's does on a malformed body:
// it sets status 400 and stops. `reads` counts the calls.
struct FailingBody {
  int reads = 0;
  // Must be set before the reader is called, as fail() writes through it.
  httplib::Response* response = nullptr;
  // Both lambdas hold `this`, so the object must stay where it was built: a copy's reader would
  // still count and fail on the original.
  httplib::ContentReader reader{
      [this](httplib::ContentReceiver) { return fail(); },
      [this](httplib::MultipartContentHeader, httplib::ContentReceiver) { return fail(); }};

  bool fail() {
    ++reads;
    response->status = 400;
    return false;
  }
};

TEST(Service, MalformedBodiesKeepTheAnswerButEndTheConnection) {
  // None of these answers needs the body, so it is still unread when settleBody comes to drain it.
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"POST", "/", 200},
      {"POST", "/api/metrics", 200},
      {"PUT", "/api/send", 405},
      {"POST", "/track/open", 301},
  };
  ScratchState scratch;
  Service service(scratch.state, true);
  for (const auto& c : cases) {
    httplib::Request request = parsed(c.method, c.path, "localhost");
    request.headers.emplace("Content-Type", "multipart/form-data; boundary=XX");
    request.headers.emplace("Content-Length", "7");
    httplib::Response response;
    FailingBody body{.response = &response};
    Exchange exchange{request, response, &body.reader};
    service.handle(exchange);
    EXPECT_EQ(body.reads, 1) << c.path;
    // The failed drain sets 400 on the response; settleBody saves the status beforehand and puts
    // it back.
    EXPECT_EQ(response.status, c.status) << c.method << ' ' << c.path;
    EXPECT_EQ(response.get_header_value("Connection"), "close") << c.path;
  }
}

TEST(Service, RefusedRequestsLeaveTheBodyUnread) {
  struct Case {
    // An empty `origin` sends no Origin header. The last case has an allowed Host and is refused
    // for its Origin alone.
    std::string path, host, origin;
    int status;
  } cases[] = {
      {"/", "rebound.example", "", 403},
      {"/api/send", "rebound.example", "", 403},
      {"/track/open", "rebound.example", "", 403},
      {"/api/send", "localhost:5090", "http://evil.example", 403},
  };
  ScratchState scratch;
  Service service(scratch.state, true);
  for (const auto& c : cases) {
    httplib::Request request = parsed("POST", c.path, c.host);
    if (!c.origin.empty()) request.headers.emplace("Origin", c.origin);
    request.headers.emplace("Content-Type", "multipart/form-data; boundary=XX");
    request.headers.emplace("Content-Length", "7");
    httplib::Response response;
    FailingBody body{.response = &response};
    Exchange exchange{request, response, &body.reader};
    service.handle(exchange);
    // A refused request is not drained. The unread body would be taken for the next request, hence
    // the close.
    EXPECT_EQ(body.reads, 0) << c.path << ' ' << c.host;
    EXPECT_EQ(response.status, c.status) << c.path << ' ' << c.host;
    EXPECT_EQ(response.get_header_value("Connection"), "close") << c.path << ' ' << c.host;
  }
}

TEST(Service, RecognisesOnlyTheLibrarysUnknownMethodRefusal) {
  httplib::Response refused;
  refused.status = 400;
  // Refused with the request line: method, target and version split off, no
  // path, no headers.
  httplib::Request propfind;
  // `path` stays empty while `target` is filled, which marks a refusal made at the request line.
  propfind.method = "PROPFIND";
  propfind.target = "/x";
  propfind.version = "HTTP/1.1";
  EXPECT_TRUE(isUnknownMethodRefusal(propfind, refused));
  // TRACE is refused only after its headers are parsed, so here REMOTE_ADDR decides and a filled
  // `path` does not matter.
  EXPECT_TRUE(isUnknownMethodRefusal(parsed("TRACE", "/x", "localhost"), refused));

  httplib::Request headerLine = propfind;  // a leftover header line read as a request
  headerLine.method = "Accept:";
  // The colon is not a token character, so this cannot be a method name.
  EXPECT_FALSE(isUnknownMethodRefusal(headerLine, refused));
  httplib::Request badVersion = propfind;
  badVersion.version = "HTTP/2.0";
  EXPECT_FALSE(isUnknownMethodRefusal(badVersion, refused));
  httplib::Request badTrace = parsed("TRACE", "/x", "localhost");
  badTrace.headers.erase("REMOTE_ADDR");  // its headers failed to parse
  EXPECT_FALSE(isUnknownMethodRefusal(badTrace, refused));
  // Our own answers of status 400 and above come from methods the library knows.
  for (const char* method : {"GET", "POST", "OPTIONS", "DELETE"}) {
    // These have status 400 and REMOTE_ADDR just as TRACE has above; the method name alone rules
    // them out.
    EXPECT_FALSE(isUnknownMethodRefusal(parsed(method, "/track/open/", "localhost"), refused));
  }
  httplib::Response other;
  // The same PROPFIND request as above: any status but 400 is enough to reject it.
  other.status = 414;
  EXPECT_FALSE(isUnknownMethodRefusal(propfind, other));
}

}  // namespace
}  // namespace postwick
