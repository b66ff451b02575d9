// The client side of OAuth 2.0 sign-in: PKCE (RFC 7636, S256), the
// authorization address (RFC 6749 section 4.1 with RFC 8252's loopback
// redirect), requests to the token endpoint (codes, refresh tokens, device
// codes) and the device authorization request (RFC 8628). Errors never hold
// a token, a code or a secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "config/oauth_providers.h"

namespace postwick {

struct Pkce {
  std::string verifier;   // 43 characters from 32 random bytes
  std::string challenge;  // base64url(SHA-256(verifier))
};

Result<Pkce> makePkce();
std::string pkceChallenge(std::string_view verifier);

// 16 random bytes, base64url: the `state` that ties a redirect to its request.
Result<std::string> randomState();

// The address to open in the browser.
std::string authorizationURL(const OAuthProvider& provider, std::string_view clientID,
                             std::string_view redirectURI, std::string_view state,
                             std::string_view challenge, std::string_view loginHint);

// Token endpoints take secrets: https only, or http to this machine.
Status checkEndpoint(std::string_view url);

// A token endpoint's answer: the tokens, or the error code it gave
// (invalid_grant, authorization_pending, slow_down, ...).
struct TokenAnswer {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;  // empty: the old one stays valid
  std::string idToken;
  std::string scope;
  std::int64_t expiresIn = 0;
  std::string errorCode;
  std::string errorDescription;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// POSTs `form` (plus client_id, and client_secret when not empty) to the
// token endpoint. An answer with "error" comes back as a TokenAnswer; no
// answer, an answer that is no JSON object, or a success without an access
// token is the error.
Result<TokenAnswer> tokenRequest(const Environment& env, std::string_view tokenURL,
                                 std::string_view clientID, std::string_view clientSecret,
                                 FormFields form);

struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  std::string verificationURIComplete;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;  // 0: not given (RFC 8628 says 5 seconds then)
};

Result<DeviceAuthorization> requestDeviceCode(const Environment& env, std::string_view deviceURL,
                                              std::string_view clientID,
                                              std::string_view clientSecret,
                                              std::string_view scope);

// The mailbox an ID token names: its "email" claim, else a
// "preferred_username" that holds "@"; empty when it names none. The token's
// signature is not checked: it came straight from the token endpoint over TLS.
std::string emailFromIDToken(std::string_view idToken);

}  // namespace postwick
