/*
 * Runs parseServeOptions on argument lists and compares the resulting port or host, where 5090 and
 * an empty host mean that nothing was accepted.
 */
#include "cli/serve_options.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

// 99999999999 does not fit an int and is ignored, while 70000 passes because the parser's upper
// bound is the int maximum. A rejected repeat leaves the earlier 8080 standing. In {"8080",
// "--port"} the number comes before the option, so it is skipped as an unknown word.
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

}  // namespace
}  // namespace postwick
