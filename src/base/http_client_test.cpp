#include "base/http_client.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScopedEnv;

class ProxyEnvTest : public ::testing::Test {
 protected:
  // Every variable starts unset so the machine's own settings do not leak in.
  ScopedEnv vars[7] = {{"HTTP_PROXY", std::nullopt},    {"http_proxy", std::nullopt},
                       {"HTTPS_PROXY", std::nullopt},   {"https_proxy", std::nullopt},
                       {"NO_PROXY", std::nullopt},      {"no_proxy", std::nullopt},
                       {"REQUEST_METHOD", std::nullopt}};
};

TEST_F(ProxyEnvTest, PicksTheVariableOfTheScheme) {
  EXPECT_EQ(proxyFromEnvironment("http", "example.com").proxy, "");
  {
    ScopedEnv lower("http_proxy", "http://lower:1");
    EXPECT_EQ(proxyFromEnvironment("http", "example.com").proxy, "http://lower:1");
    ScopedEnv upper("HTTP_PROXY", "http://upper:1");
    EXPECT_EQ(proxyFromEnvironment("http", "example.com").proxy, "http://upper:1");
    EXPECT_EQ(proxyFromEnvironment("https", "example.com").proxy, "");
  }
  ScopedEnv secure("https_proxy", "http://secure:1");
  EXPECT_EQ(proxyFromEnvironment("https", "example.com").proxy, "http://secure:1");
  ScopedEnv noProxy("no_proxy", ".internal");
  EXPECT_EQ(proxyFromEnvironment("https", "example.com").noProxy, ".internal");
}

TEST_F(ProxyEnvTest, CgiRequestAndLoopbackAreNotProxied) {
  ScopedEnv http("HTTP_PROXY", "http://proxy:1");
  ScopedEnv https("HTTPS_PROXY", "http://proxy:2");
  for (const char* host : {"localhost", "127.0.0.1", "127.3.2.1", "[::1]", "a.localhost"}) {
    EXPECT_EQ(proxyFromEnvironment("http", host).proxy, "") << host;
  }
  ScopedEnv cgi("REQUEST_METHOD", "GET");
  EXPECT_EQ(proxyFromEnvironment("http", "example.com").proxy, "");
  EXPECT_EQ(proxyFromEnvironment("https", "example.com").proxy, "http://proxy:2");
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
    auto answer = httpRequest(request);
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
  auto answer = httpRequest(request);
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
