/*
 * Runs the Host and Origin checks over tables of header values, each row holding the input and the
 * expected verdict. Requests are built in memory with nothing but headers, so no server or socket
 * is involved. Failure messages print the row's input, which identifies the row inside the loop.
 */
#include "server/request_checks.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

// The header container is a multimap, so a name listed twice stays in the request twice; the
// repeated-header cases depend on that.
httplib::Request withHeaders(std::initializer_list<std::pair<std::string, std::string>> headers) {
  httplib::Request request;
  for (const auto& [name, value] : headers) request.headers.emplace(name, value);
  return request;
}

// Some refused rows merely start with an accepted name, such as "localhost.evil.example", where
// the character after the prefix is not a colon; others have a non-digit in the port, such as
// "localhost:50 90". A bare "::1" fails because only the bracketed form is accepted.
TEST(HostCheck, OnlyLoopbackNamesWithAnyPort) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost", true},
      {"localhost:5090", true},
      {"LocalHost:80", true},
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"[::1]", true},
      {"[::1]:5090", true},
      {"localhost:", true},
      {"", false},
      {"evil.example:5090", false},
      {"localhost.evil.example", false},
      {"localhost:5090.evil", false},
      {"127.0.0.1.nip.io", false},
      {"127.0.0.2:5090", false},
      {"::1", false},
      {"[::1]x", false},
      {"0.0.0.0:5090", false},
      {"localhost:50 90", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostIsLoopback(withHeaders({{"Host", c.host}})), c.allowed) << c.host;
  }
  // A missing Host is refused, and so is a repeated one even though its first value alone would
  // pass.
  EXPECT_FALSE(hostIsLoopback(withHeaders({})));
  EXPECT_FALSE(hostIsLoopback(withHeaders({{"Host", "localhost"}, {"Host", "evil.example"}})));
  // Header names are matched without regard to case.
  EXPECT_TRUE(hostIsLoopback(withHeaders({{"host", "localhost:5090"}})));
}

TEST(HostCheck, TheListeningAddressToo) {
  struct Case {
    const char* listenHost;
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.2:5090", true},
      {"127.0.0.2", "127.0.0.1:5090", true},
      {"127.0.0.2", "localhost", true},
      {"127.0.0.2", "127.0.0.3:5090", false},
      {"127.0.0.2", "127.0.0.2.evil.example", false},
      {"127.0.0.2", "127.0.0.2:x", false},
      {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]:5090", true},
      {"0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1", false},
      {"", "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostIsLoopback(withHeaders({{"Host", c.host}}), c.listenHost), c.allowed)
        << c.listenHost << " / " << c.host;
  }
}

TEST(OriginCheck, AbsentOrOwnOriginOnly) {
  struct Case {
    std::initializer_list<std::pair<std::string, std::string>> headers;
    bool allowed;
  } cases[] = {
      {{{"Host", "localhost:5090"}}, true},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost:5090"}}, true},
      {{{"Host", "127.0.0.1:5090"}, {"Origin", "http://127.0.0.1:5090"}}, true},
      {{{"Host", "[::1]:5090"}, {"Origin", "http://[::1]:5090"}}, true},
      {{{"Host", "LOCALHOST:5090"}, {"Origin", "http://localhost:5090"}}, true},
      {{{"Host", "192.0.2.7:8080"}, {"Origin", "http://192.0.2.7:8080"}}, true},
      {{{"Host", "localhost:5090"}, {"Origin", "http://evil.example"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost:5091"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://127.0.0.1:5090"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "https://localhost:5090"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "null"}}, false},
      // Origins that start like the service's own, or that it starts like.
      {{{"Host", "localhost"}, {"Origin", "http://localhost:8080"}}, false},
      {{{"Host", "localhost"}, {"Origin", "http://localhost.evil.example"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost:50901"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost:5090.evil.example"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost:5090/"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost:509"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", "http://localhost"}}, false},
      {{{"Host", "localhost:5090"}, {"Origin", ""}}, false},
      {{{"Origin", "http://"}}, false},
      {{{"Host", ""}, {"Origin", "http://"}}, false},
      {{{"Host", "localhost:5090"},
        {"Origin", "http://localhost:5090"},
        {"Origin", "http://evil.example"}},
       false},
  };
  for (const auto& c : cases) {
    httplib::Request request = withHeaders(c.headers);
    EXPECT_EQ(originAllowed(request), c.allowed)
        << request.get_header_value("Host") << " / " << request.get_header_value("Origin");
  }
}

}  // namespace
}  // namespace postwick
