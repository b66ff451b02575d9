#include "base/http_client.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

// An environment with only the given variables, so the machine's own proxy
// settings do not leak in.
Environment withVariables(std::map<std::string, std::string, std::less<>> variables) {
  return makeEnvironment("", std::move(variables));
}

TEST(ProxyFromEnvironment, PicksTheVariableOfTheScheme) {
  EXPECT_EQ(proxyFromEnvironment(withVariables({}), "http", "example.com").proxy, "");
  const Environment lower = withVariables({{"http_proxy", "http://lower:1"}});
  EXPECT_EQ(proxyFromEnvironment(lower, "http", "example.com").proxy, "http://lower:1");
  const Environment both =
      withVariables({{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}});
  EXPECT_EQ(proxyFromEnvironment(both, "http", "example.com").proxy, "http://upper:1");
  EXPECT_EQ(proxyFromEnvironment(both, "https", "example.com").proxy, "");
  // An empty upper-case variable gives way to the lower-case one.
  const Environment emptyUpper = withVariables(
      {{"HTTPS_PROXY", ""}, {"https_proxy", "http://secure:1"}, {"no_proxy", ".internal"}});
  EXPECT_EQ(proxyFromEnvironment(emptyUpper, "https", "example.com").proxy, "http://secure:1");
  EXPECT_EQ(proxyFromEnvironment(emptyUpper, "https", "example.com").noProxy, ".internal");
}

TEST(ProxyFromEnvironment, CgiRequestAndLoopbackAreNotProxied) {
  std::map<std::string, std::string, std::less<>> variables = {{"HTTP_PROXY", "http://proxy:1"},
                                                               {"HTTPS_PROXY", "http://proxy:2"}};
  const Environment proxied = withVariables(variables);
  for (const char* host : {"localhost", "127.0.0.1", "127.3.2.1", "[::1]", "a.localhost"}) {
    EXPECT_EQ(proxyFromEnvironment(proxied, "http", host).proxy, "") << host;
  }
  variables["REQUEST_METHOD"] = "GET";
  const Environment cgi = withVariables(variables);
  EXPECT_EQ(proxyFromEnvironment(cgi, "http", "example.com").proxy, "");
  EXPECT_EQ(proxyFromEnvironment(cgi, "https", "example.com").proxy, "http://proxy:2");
}

TEST(HttpRequest, BadAddressesFailBeforeAnyConnection) {
  struct Case {
    const char* url;
    const char* message;
  };
  for (const Case& c : {
           Case{"not a url", "invalid URL"},
           Case{"example.com/hook", "invalid URL"},
           Case{"ftp://example.com/x", "unsupported protocol scheme \"ftp\""},
           Case{"http://[::1", "invalid URL"},
       }) {
    HttpRequest request;
    request.method = "POST";
    request.url = c.url;
    auto answer = httpRequest(withVariables({}), request);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_NE(answer.error().message().find(c.message), std::string::npos)
        << answer.error().message();
  }
}

TEST(HttpRequest, ErrorsHideCredentials) {
  // Port 1 on loopback: refused at once.
  HttpRequest request;
  request.url = "http://user:s3cret@127.0.0.1:1/p?key=k3y#f";
  request.headers = {"Authorization: Bearer t0ken"};
  auto answer = httpRequest(withVariables({}), request);
  ASSERT_FALSE(answer);
  const std::string& text = answer.error().message();
  EXPECT_TRUE(text.starts_with("GET http://127.0.0.1:1/p: ")) << text;
  for (const char* secret : {"user", "s3cret", "k3y", "t0ken"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percentEncode("a b/c?d&e=f+\xc3\xa9%"), "a%20b%2Fc%3Fd%26e%3Df%2B%C3%A9%25");
  EXPECT_EQ(percentEncode(""), "");
}

}  // namespace
}  // namespace postwick
