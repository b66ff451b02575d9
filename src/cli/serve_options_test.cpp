#include "cli/serve_options.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(ServeOptions, PortParsing) {
  struct Case {
    Args args;
    int port;
  } cases[] = {
      {{}, 5090},
      {{"--port", "8080"}, 8080},
      {{"--port", "+8080"}, 8080},
      {{"--port", "0"}, 5090},
      {{"--port", "-3"}, 5090},
      {{"--port", "abc"}, 5090},
      {{"--port", "80x"}, 5090},
      {{"--port", " 80"}, 5090},
      {{"--port", ""}, 5090},
      {{"--port", "+-3"}, 5090},
      {{"--port", "99999999999"}, 5090},
      {{"--port", "70000"}, 70000},
      {{"--port", "8080", "--port", "9090"}, 9090},
      {{"--port", "8080", "--port", "abc"}, 8080},
      {{"--port"}, 5090},
      {{"8080", "--port"}, 5090},
      // The value is consumed even when it is ignored, so it is never an option.
      {{"--port", "--port", "7000"}, 5090},
      {{"--verbose", "--port", "7000", "extra"}, 7000},
      {{"--PORT", "7000"}, 5090},
      {{"--port=7000"}, 7000},
      {{"--port=7000", "--port=x"}, 7000},
      // A joined value takes nothing after it.
      {{"--port=", "8000"}, 5090},
      {{"--port=8000", "--port"}, 8000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseServeOptions(c.args).port, c.port) << ::testing::PrintToString(c.args);
  }
}

TEST(ServeOptions, HostParsing) {
  EXPECT_EQ(parseServeOptions({}).host, "");
  EXPECT_EQ(parseServeOptions({"--host", "0.0.0.0", "--port", "8000"}).host, "0.0.0.0");
  EXPECT_EQ(parseServeOptions({"--host", "0.0.0.0", "--host", "::"}).host, "::");
  // An empty host is passed over, which ends the same as giving no --host.
  EXPECT_EQ(parseServeOptions({"--host", ""}).host, "");
  EXPECT_EQ(parseServeOptions({"--host"}).host, "");
}

TEST(ServeOptions, PublicAddress) {
  EXPECT_EQ(parseServeOptions({}).publicAddress, "");
  EXPECT_EQ(parseServeOptions({"--public", "0.0.0.0:8443", "--port", "1"}).publicAddress,
            "0.0.0.0:8443");
  struct Case {
    std::string text, host;
    int port;  // 0: invalid
  } cases[] = {
      {"0.0.0.0:8080", "0.0.0.0", 8080},
      {"[::]:8080", "::", 8080},
      {"[::1]:70000", "::1", 70000},
      {"example.test:80", "example.test", 80},
      {"::1:8080", "", 0},
      {"[::1]8080", "", 0},
      {"[]:80", "", 0},
      {"0.0.0.0", "", 0},
      {":80", "", 0},
      {"h:0", "", 0},
      {"h:+80", "", 0},
      {"h:x", "", 0},
      {"h:", "", 0},
  };
  for (const Case& c : cases) {
    auto address = parseListenAddress(c.text);
    if (c.port == 0) {
      ASSERT_FALSE(address) << c.text;
      EXPECT_EQ(address.error().message(), "listen tcp " + c.text + ": invalid address");
    } else {
      ASSERT_TRUE(address) << c.text;
      EXPECT_EQ(address->host, c.host);
      EXPECT_EQ(address->port, c.port);
    }
  }
}

}  // namespace
}  // namespace postwick
