// The providers `postwick login` knows: where to sign in, what to ask for and
// which SMTP server takes the tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace postwick {

struct OAuthProvider {
  std::string name;  // "google", "microsoft" or "oauth"
  std::string authURL;
  std::string tokenURL;
  std::string deviceURL;  // the device authorization endpoint; empty: none
  std::string scope;      // space-separated
  std::string smtpHost;
  int smtpPort = 0;
  std::string clientID;  // the build's registration; empty when it has none
  std::string clientSecret;
  // Parameters the provider needs in the authorization address beyond the
  // standard ones (Google returns a refresh token only when asked for it).
  std::vector<std::pair<std::string, std::string>> authParams;
  // Why the device grant cannot give the scope; empty when it can.
  std::string noDeviceGrant;
};

OAuthProvider googleProvider();
// For the tenant given (a name, an id, "common", "organizations" or "consumers").
OAuthProvider microsoftProvider(std::string_view tenant);

// The preset that serves the SMTP server `host` (for the advice to sign in
// again): "google", "microsoft", else "oauth".
std::string providerForHost(std::string_view host);

}  // namespace postwick
