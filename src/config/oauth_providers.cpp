#include "config/oauth_providers.h"

#include "base/http_client.h"
#include "base/strings.h"
#include "config/build_settings.h"

namespace postwick {

OAuthProvider googleProvider() {
  OAuthProvider provider;
  provider.name = "google";
  provider.authURL = "https://accounts.google.com/o/oauth2/v2/auth";
  provider.tokenURL = "https://oauth2.googleapis.com/token";
  provider.deviceURL = "https://oauth2.googleapis.com/device/code";
  provider.scope = "openid email https://mail.google.com/";
  provider.smtpHost = "smtp.gmail.com";
  provider.smtpPort = 465;
  provider.clientID = googleClientID;
  provider.clientSecret = googleClientSecret;
  provider.authParams = {{"access_type", "offline"}, {"prompt", "consent"}};
  provider.noDeviceGrant =
      "Google does not allow the mail scope in the device grant: use postwick login google "
      "--no-browser instead";
  return provider;
}

OAuthProvider microsoftProvider(std::string_view tenant) {
  const std::string base =
      "https://login.microsoftonline.com/" + percentEncode(tenant) + "/oauth2/v2.0/";
  OAuthProvider provider;
  provider.name = "microsoft";
  provider.authURL = base + "authorize";
  provider.tokenURL = base + "token";
  provider.deviceURL = base + "devicecode";
  provider.scope = "openid email offline_access https://outlook.office.com/SMTP.Send";
  provider.smtpHost = "smtp.office365.com";
  provider.smtpPort = 587;
  provider.clientID = microsoftClientID;
  return provider;
}

std::string providerForHost(std::string_view host) {
  const std::string name = asciiLower(host);
  if (name == "smtp.gmail.com") return "google";
  if (name == "smtp.office365.com" || name == "outlook.office365.com" ||
      name == "smtp-mail.outlook.com") {
    return "microsoft";
  }
  return "oauth";
}

}  // namespace postwick
