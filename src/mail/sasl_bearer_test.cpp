/*
 * Checks the raw responses byte by byte against known examples, and the challenge reader against
 * Base64 made on the spot as well as unusable input.
 */
#include "mail/sasl_bearer.h"

#include <gtest/gtest.h>

#include "mail/base64.h"

namespace postwick {
namespace {

TEST(SaslBearer, InitialResponses) {
  // The examples of RFC 7628 section 4.1 and of Google's XOAUTH2 description.
  EXPECT_EQ(oauthBearerResponse("user@example.com", "server.example.com", 143,
                                "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
            "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
            "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");
  // The expected text is in Base64, so the response is encoded first; its 0x01 separators are
  // covered by the comparison too.
  EXPECT_EQ(base64(xoauth2Response("someuser@example.com",
                                   "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
            "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQm"
            "hkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
  // "," and "=" in the identity are escaped (RFC 5801).
  EXPECT_TRUE(oauthBearerResponse("a,b=c", "h", 1, "t").starts_with("n,a=a=2Cb=3Dc,\x01"));
}

TEST(SaslBearer, ErrorChallengeStatus) {
  EXPECT_EQ(
      bearerChallengeStatus(base64(
          R"({"status":"invalid_token","scope":"example_scope","openid-configuration":"https://example.com/.well-known/openid-configuration"})")),
      "invalid_token");
  // The status is text even when it looks like a number, and keys the reader does not know, such
  // as "schemes", do no harm.
  EXPECT_EQ(bearerChallengeStatus(base64(R"({"status":"401","schemes":"bearer"})")), "401");
  EXPECT_EQ(bearerChallengeStatus(""), "");
  EXPECT_EQ(bearerChallengeStatus("not base64!"), "");
  // This one is valid Base64 and valid JSON, but an array holds no status.
  EXPECT_EQ(bearerChallengeStatus(base64("[1]")), "");
  EXPECT_EQ(bearerErrorAcknowledgement("OAUTHBEARER"), "\x01");
  EXPECT_EQ(bearerErrorAcknowledgement("XOAUTH2"), "");
}

}  // namespace
}  // namespace postwick
