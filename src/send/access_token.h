// A valid access token from the stored OAuth sign-in (config/oauth_tokens.h),
// refreshed at the token endpoint when it has run out or is about to. The
// refresh runs under the sign-in's lock and saves a rotated refresh token
// before the new access token is handed out, so that concurrent senders (a
// batch and the service) never lose a rotation.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"

namespace postwick {

// An access token that stays valid this long is used as it is.
inline constexpr std::chrono::seconds kTokenMargin = std::chrono::minutes(5);

// The stored access token, refreshed first when it expires within the margin.
// Errors: "not signed in to %s: run postwick login %s" (no sign-in stored),
// "the sign-in for %s has expired or was revoked: run postwick login %s" (the
// refresh token was refused), or why the refresh failed.
Result<std::string> accessToken(const Environment& env, const Config& config);

// A new access token after the server refused `rejected`: another process's
// newer token when there is one, else one refreshed now.
Result<std::string> replaceAccessToken(const Environment& env, const Config& config,
                                       std::string_view rejected);

// "postwick login <preset>", the command that signs the configured mailbox in again.
std::string loginCommand(const Config& config);

}  // namespace postwick
