// The OAuth 2.0 sign-in of the configured mailbox: its tokens and what a
// refresh needs, in env.configDir/oauth.json (0600, replaced atomically).
// Nothing else holds the tokens: they never go to config.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"

namespace postwick {

struct OAuthTokens {
  std::string provider;  // the login preset: "google", "microsoft" or "oauth"
  std::string user;      // the mailbox signed in
  std::string tokenURL;
  std::string clientID;
  std::string clientSecret;  // empty for a public client
  std::string scope;
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresAt = 0;  // the access token's end, Unix time; 0 when not told
};

std::string oauthTokensPath(const Environment& env);

// The stored sign-in; nullopt when there is none. A damaged file is
// "invalid oauth.json: <cause>".
Result<std::optional<OAuthTokens>> loadOAuthTokens(const Environment& env);

// Replaces the file (folders 0700, the file 0600 whatever it was before).
Status saveOAuthTokens(const Environment& env, const OAuthTokens& tokens);

// Deletes the file; true when there was one.
Result<bool> removeOAuthTokens(const Environment& env);

// An exclusive lock on the sign-in, held while it lives: a refresh reads,
// asks the token endpoint and saves under it, so that two processes never
// both spend one refresh token (a rotating provider accepts it once).
Result<UniqueFd> lockOAuthTokens(const Environment& env);

}  // namespace postwick
