// The two ways `postwick login` gets tokens: the authorization code grant
// with PKCE and a loopback redirect (RFC 6749, 7636, 8252), and the device
// authorization grant (RFC 8628). Both print what the user has to do and
// return the token endpoint's answer; errors are messages without "Error: ".
#pragma once

#include "base/environment.h"
#include "base/error.h"
#include "cli/console.h"
#include "cli/login_options.h"
#include "config/oauth_providers.h"
#include "send/oauth_client.h"

namespace postwick {

Result<TokenAnswer> authorizationCodeFlow(Console& console, const Environment& env,
                                          const OAuthProvider& provider,
                                          const LoginOptions& options);

Result<TokenAnswer> deviceFlow(Console& console, const Environment& env,
                               const OAuthProvider& provider);

}  // namespace postwick
