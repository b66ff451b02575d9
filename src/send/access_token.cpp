#include "send/access_token.h"

#include <fmt/format.h>

#include "config/oauth_providers.h"
#include "config/oauth_tokens.h"
#include "send/oauth_client.h"

namespace postwick {
namespace {

std::string account(const Config& config) {
  return config.User.empty() ? config.Host : config.User;
}

Error notSignedIn(const Config& config) {
  return Error(fmt::format("not signed in to {}: run {}", account(config), loginCommand(config)));
}

bool lastsLongEnough(const Environment& env, const OAuthTokens& tokens) {
  // An expiry the provider did not give is learnt from the server's refusal.
  return !tokens.accessToken.empty() &&
         (tokens.expiresAt == 0 || tokens.expiresAt - env.now() > kTokenMargin.count());
}

Result<OAuthTokens> storedTokens(const Environment& env, const Config& config) {
  auto tokens = loadOAuthTokens(env);
  if (!tokens) return fail(tokens.error());
  if (!*tokens) return fail(notSignedIn(config));
  return std::move(**tokens);
}

// Under the lock: `usable` tells whether the stored token (which another
// process may have refreshed meanwhile) can be used; otherwise refresh it.
Result<std::string> refreshUnlessUsable(const Environment& env, const Config& config,
                                        const std::function<bool(const OAuthTokens&)>& usable) {
  auto lock = lockOAuthTokens(env);
  if (!lock) return fail(lock.error());
  auto tokens = storedTokens(env, config);
  if (!tokens) return fail(tokens.error());
  if (usable(*tokens)) return tokens->accessToken;

  const std::string expired = fmt::format("the sign-in for {} has expired or was revoked: run {}",
                                          account(config), loginCommand(config));
  if (tokens->refreshToken.empty()) return fail(expired);
  auto answer =
      tokenRequest(env, tokens->tokenURL, tokens->clientID, tokens->clientSecret,
                   {{"grant_type", "refresh_token"}, {"refresh_token", tokens->refreshToken}});
  const std::string refreshing = fmt::format("refreshing the sign-in for {}", account(config));
  if (!answer) return fail(answer.error().wrap(refreshing));
  if (answer->errorCode == "invalid_grant") return fail(expired);
  if (!answer->errorCode.empty()) {
    return fail(fmt::format("{}: the token endpoint answered {}", refreshing, answer->errorCode));
  }
  tokens->accessToken = answer->accessToken;
  if (!answer->refreshToken.empty()) tokens->refreshToken = answer->refreshToken;
  tokens->expiresAt = answer->expiresIn > 0 ? env.now() + answer->expiresIn : 0;
  // The provider may have retired the old refresh token: the new one is kept
  // before the access token is used.
  if (auto saved = saveOAuthTokens(env, *tokens); !saved) {
    return fail(saved.error().wrap("saving the refreshed sign-in"));
  }
  return tokens->accessToken;
}

}  // namespace

Result<std::string> accessToken(const Environment& env, const Config& config) {
  auto tokens = storedTokens(env, config);
  if (!tokens) return fail(tokens.error());
  if (lastsLongEnough(env, *tokens)) return tokens->accessToken;
  return refreshUnlessUsable(
      env, config, [&env](const OAuthTokens& stored) { return lastsLongEnough(env, stored); });
}

Result<std::string> replaceAccessToken(const Environment& env, const Config& config,
                                       std::string_view rejected) {
  return refreshUnlessUsable(env, config, [rejected](const OAuthTokens& stored) {
    return !stored.accessToken.empty() && stored.accessToken != rejected;
  });
}

std::string loginCommand(const Config& config) {
  return "postwick login " + providerForHost(config.Host);
}

}  // namespace postwick
