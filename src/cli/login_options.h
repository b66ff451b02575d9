// The arguments of `postwick login`.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/commands.h"
#include "config/oauth_providers.h"

namespace postwick {

struct LoginOptions {
  std::string provider;  // "google", "microsoft" or "oauth"; empty with --status or --check
  bool status = false;   // --status
  bool check = false;    // --check
  std::string user;
  std::string clientID;
  std::string clientSecret;
  std::string tenant = "common";
  bool device = false;
  bool noBrowser = false;
  // `oauth` only: the provider's endpoints, scopes and SMTP server.
  std::string authURL;
  std::string tokenURL;
  std::string deviceURL;
  std::string scope;
  std::string smtpHost;
  int smtpPort = 587;
};

// Flags take their value from the next argument or after "=". The error is
// the whole line to print.
Result<LoginOptions> parseLoginOptions(const Args& args);

// The provider the options sign in with: a preset, or `oauth` built from the
// flags; --client-id and --client-secret replace the build's registration.
// The error is the whole line to print.
Result<OAuthProvider> loginProvider(const LoginOptions& options);

}  // namespace postwick
