/*
 * Checks the parts of the OAuth client that turn strings into strings or verdicts, so no case
 * sends a request. Fixed inputs are compared with exact outputs wherever the result is determined.
 * Only the PKCE case also draws random values, and it checks those by their properties. The cases
 * share no state and can run in any order.
 */
#include "send/oauth_client.h"

#include <gtest/gtest.h>

#include "base/base64url.h"

namespace postwick {
namespace {

TEST(OAuthClient, PkceIsS256OfTheVerifier) {
  // RFC 7636 appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Random output has no expected value, so length, difference and the verifier-challenge link are
  // tested: 32 bytes are 256 bits, which need 43 base64url characters without padding.
  auto first = makePkce();
  auto second = makePkce();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->verifier.size(), 43u);
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_EQ(first->challenge, pkceChallenge(first->verifier));
}

TEST(OAuthClient, PlainHttpOnlyToThisMachine) {
  // Covers a port, a bracketed IPv6 host, an upper-case scheme and a loopback address other than
  // 127.0.0.1.
  for (const char* url :
       {"https://oauth2.example.com/token", "http://127.0.0.1:8080/token", "http://localhost/token",
        "http://[::1]:9/token", "HTTP://127.0.0.2/token"}) {
    EXPECT_TRUE(checkEndpoint(url)) << url;
  }
  for (const char* url : {"http://oauth2.example.com/token", "http://127.0.0.1.example.com/t",
                          "http://localhost@evil.example/token", "ftp://127.0.0.1/token",
                          "oauth2.example.com/token"}) {
    EXPECT_FALSE(checkEndpoint(url)) << url;
  }
  // The refusal names the address without its query.
  EXPECT_EQ(checkEndpoint("http://idp.example/token?secret=1").error().message(),
            "refusing http://idp.example/token: an OAuth endpoint must use https (plain http is "
            "for this machine only)");
}

TEST(OAuthClient, AuthorizationAddress) {
  OAuthProvider provider;
  provider.authURL = "https://idp.example/authorize";
  provider.scope = "openid email https://mail.example/";
  provider.authParams = {{"prompt", "consent"}};
  // Spaces must become %20, not "+", and the provider's own parameters come last.
  EXPECT_EQ(authorizationURL(provider, "client 1", "http://127.0.0.1:5000/", "st", "ch", "a@b"),
            "https://idp.example/authorize?response_type=code&client_id=client%201"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F"
            "&scope=openid%20email%20https%3A%2F%2Fmail.example%2F&state=st&code_challenge=ch"
            "&code_challenge_method=S256&login_hint=a%40b&prompt=consent");
}

TEST(OAuthClient, MailboxFromTheIDToken) {
  auto token = [](std::string_view claims) {
    return base64Url(R"({"alg":"RS256"})") + "." + base64Url(claims) + ".c2ln";
  };
  // With both claims present, "email" wins.
  EXPECT_EQ(emailFromIDToken(token(R"({"email":"a@example.test","preferred_username":"x@y"})")),
            "a@example.test");
  EXPECT_EQ(emailFromIDToken(token(R"({"preferred_username":"b@example.test"})")),
            "b@example.test");
  EXPECT_EQ(emailFromIDToken(token(R"({"preferred_username":"not-an-address"})")), "");
  // Malformed input gives an empty string, the same answer as a token naming no mailbox.
  EXPECT_EQ(emailFromIDToken("not.a-token"), "");
  EXPECT_EQ(emailFromIDToken(""), "");
}

}  // namespace
}  // namespace postwick
