#include "config/oauth_providers.h"

#include "base/http_client.h"
#include "base/strings.h"
#include "config/build_settings.h"

namespace postwick {

OAuthProvider googleProvider() {
  OAuthProvider provider;
  provider.Name = "google";
  provider.AuthURL = "https://accounts.google.com/o/oauth2/v2/auth";
  provider.TokenURL = "https://oauth2.googleapis.com/token";
  provider.DeviceURL = "https://oauth2.googleapis.com/device/code";
  provider.Scope = "openid email https://mail.google.com/";
  provider.SmtpHost = "smtp.gmail.com";
  provider.SmtpPort = 465;
  provider.ClientID = googleClientID;
  provider.ClientSecret = googleClientSecret;
  provider.AuthParams = {{"access_type", "offline"}, {"prompt", "consent"}};
  provider.NoDeviceGrant =
      "Google does not allow the mail scope in the device grant: use postwick login google "
      "--no-browser instead";
  return provider;
}

OAuthProvider microsoftProvider(std::string_view tenant) {
  const std::string base =
      "https://login.microsoftonline.com/" + percentEncode(tenant) + "/oauth2/v2.0/";
  OAuthProvider provider;
  provider.Name = "microsoft";
  provider.AuthURL = base + "authorize";
  provider.TokenURL = base + "token";
  provider.DeviceURL = base + "devicecode";
  provider.Scope = "openid email offline_access https://outlook.office.com/SMTP.Send";
  provider.SmtpHost = "smtp.office365.com";
  provider.SmtpPort = 587;
  provider.ClientID = microsoftClientID;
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
