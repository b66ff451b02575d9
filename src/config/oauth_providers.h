// The providers `postwick login` knows: where to sign in, what to ask for and
// which SMTP server takes the tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace postwick {

struct OAuthProvider {
  std::string Name;  // "google", "microsoft" or "oauth"
  std::string AuthURL;
  std::string TokenURL;
  std::string DeviceURL;  // the device authorization endpoint; empty: none
  std::string Scope;      // space-separated
  std::string SmtpHost;
  int SmtpPort = 0;
  std::string ClientID;  // the build's registration; empty when it has none
  std::string ClientSecret;
  // Parameters the provider needs in the authorization address beyond the
  // standard ones (Google returns a refresh token only when asked for it).
  std::vector<std::pair<std::string, std::string>> AuthParams;
  // Why the device grant cannot give the scope; empty when it can.
  std::string NoDeviceGrant;
};

OAuthProvider googleProvider();
// For the tenant given (a name, an id, "common", "organizations" or "consumers").
OAuthProvider microsoftProvider(std::string_view tenant);

// The preset that serves the SMTP server `host` (for the advice to sign in
// again): "google", "microsoft", else "oauth".
std::string providerForHost(std::string_view host);

}  // namespace postwick
