#include "send/oauth_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>

#include <fmt/format.h>

#include "base/base64url.h"
#include "base/http_client.h"
#include "base/json_record.h"
#include "base/loopback.h"
#include "base/strings.h"

namespace postwick {
namespace {

Result<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return fail("random source: OpenSSL RAND_bytes failed");
  }
  return bytes;
}

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percentEncode(name);
    out += '=';
    out += percentEncode(value);
  }
  return out;
}

// The address without its query, for messages.
std::string_view withoutQuery(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

Result<HttpResponse> postForm(const Environment& env, std::string_view url,
                              const FormFields& form) {
  if (auto allowed = checkEndpoint(url); !allowed) return fail(allowed.error());
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = formEncode(form);
  request.timeout = std::chrono::seconds(30);
  // The form holds the client secret and a code or refresh token: a redirect
  // (even to plain http) would hand them on.
  request.followRedirects = false;
  auto response = httpRequest(env, request);
  if (response && !response->redirect.empty()) {
    return fail(fmt::format("answered {} with a redirect to {}, which is not followed",
                            response->status, withoutQuery(response->redirect)));
  }
  return response;
}

constexpr JsonField<TokenAnswer> kTokenAnswerFields[] = {
    {"access_token", &TokenAnswer::accessToken},
    {"token_type", &TokenAnswer::tokenType},
    {"refresh_token", &TokenAnswer::refreshToken},
    {"id_token", &TokenAnswer::idToken},
    {"scope", &TokenAnswer::scope},
    {"expires_in", &TokenAnswer::expiresIn},
    {"error", &TokenAnswer::errorCode},
    {"error_description", &TokenAnswer::errorDescription},
};

constexpr JsonField<DeviceAuthorization> kDeviceFields[] = {
    {"device_code", &DeviceAuthorization::deviceCode},
    {"user_code", &DeviceAuthorization::userCode},
    {"verification_uri", &DeviceAuthorization::verificationURI},
    // Google's name for verification_uri.
    {"verification_url", &DeviceAuthorization::verificationURI},
    {"verification_uri_complete", &DeviceAuthorization::verificationURIComplete},
    {"expires_in", &DeviceAuthorization::expiresIn},
    {"interval", &DeviceAuthorization::interval},
};

struct IDClaims {
  std::string email;
  std::string preferredUsername;
};

constexpr JsonField<IDClaims> kClaimFields[] = {
    {"email", &IDClaims::email},
    {"preferred_username", &IDClaims::preferredUsername},
};

template <typename Record, std::size_t N>
Result<Record> decodeObject(const std::string& text, const JsonField<Record> (&fields)[N],
                            std::string_view name) {
  const RecordShape shape{.list = false, .listName = "", .recordName = name, .numbered = false};
  Record record;
  auto status =
      decodeRecords<Record>(text, fields, shape, [&](Record& read) { record = std::move(read); });
  if (!status) return fail(status.error());
  return record;
}

}  // namespace

Result<Pkce> makePkce() {
  auto bytes = randomBytes(32);
  if (!bytes) return fail(bytes.error());
  Pkce pkce;
  pkce.verifier = base64Url(*bytes);
  pkce.challenge = pkceChallenge(pkce.verifier);
  return pkce;
}

std::string pkceChallenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Result<std::string> randomState() {
  auto bytes = randomBytes(16);
  if (!bytes) return fail(bytes.error());
  return base64Url(*bytes);
}

std::string authorizationURL(const OAuthProvider& provider, std::string_view clientID,
                             std::string_view redirectURI, std::string_view state,
                             std::string_view challenge, std::string_view loginHint) {
  FormFields query = {{"response_type", "code"},
                      {"client_id", std::string(clientID)},
                      {"redirect_uri", std::string(redirectURI)},
                      {"scope", provider.scope},
                      {"state", std::string(state)},
                      {"code_challenge", std::string(challenge)},
                      {"code_challenge_method", "S256"}};
  if (!loginHint.empty()) query.emplace_back("login_hint", std::string(loginHint));
  query.insert(query.end(), provider.authParams.begin(), provider.authParams.end());
  const char joiner = provider.authURL.find('?') == std::string::npos ? '?' : '&';
  return provider.authURL + joiner + formEncode(query);
}

Status checkEndpoint(std::string_view url) {
  const std::string lower = asciiLower(url.substr(0, 8));
  if (lower.starts_with("https://")) return {};
  if (lower.starts_with("http://")) {
    std::string_view rest = url.substr(7);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(rest.find('@') == std::string_view::npos ? 0 : rest.find('@') + 1);
    std::string_view host;
    if (rest.starts_with('[')) {
      host = rest.substr(1, rest.find(']') == std::string_view::npos ? 0 : rest.find(']') - 1);
    } else {
      host = rest.substr(0, rest.find(':'));
    }
    if (isLoopbackAddress(host)) return {};
    return fail(
        fmt::format("refusing {}: an OAuth endpoint must use https (plain http is for "
                    "this machine only)",
                    withoutQuery(url)));
  }
  return fail(
      fmt::format("refusing {}: an OAuth endpoint must be an https address", withoutQuery(url)));
}

Result<TokenAnswer> tokenRequest(const Environment& env, std::string_view tokenURL,
                                 std::string_view clientID, std::string_view clientSecret,
                                 FormFields form) {
  form.emplace_back("client_id", std::string(clientID));
  if (!clientSecret.empty()) form.emplace_back("client_secret", std::string(clientSecret));
  auto response = postForm(env, tokenURL, form);
  const std::string where = fmt::format("token endpoint {}", withoutQuery(tokenURL));
  if (!response) return fail(response.error().wrap(where));
  auto answer = decodeObject(response->body, kTokenAnswerFields, "the token answer of type object");
  if (!answer) {
    return fail(
        Error(fmt::format("answered {} with no readable JSON", response->status)).wrap(where));
  }
  if (!answer->errorCode.empty()) return answer;
  if (response->status != 200 || answer->accessToken.empty()) {
    return fail(
        Error(fmt::format("answered {} without an access token", response->status)).wrap(where));
  }
  return answer;
}

Result<DeviceAuthorization> requestDeviceCode(const Environment& env, std::string_view deviceURL,
                                              std::string_view clientID,
                                              std::string_view clientSecret,
                                              std::string_view scope) {
  FormFields form = {{"client_id", std::string(clientID)}, {"scope", std::string(scope)}};
  if (!clientSecret.empty()) form.emplace_back("client_secret", std::string(clientSecret));
  auto response = postForm(env, deviceURL, form);
  const std::string where =
      fmt::format("device authorization endpoint {}", withoutQuery(deviceURL));
  if (!response) return fail(response.error().wrap(where));
  auto answer = decodeObject(response->body, kDeviceFields, "the device answer of type object");
  auto refused = decodeObject(response->body, kTokenAnswerFields, "the device answer");
  if (refused && !refused->errorCode.empty()) {
    return fail(Error(fmt::format("refused: {}", refused->errorCode)).wrap(where));
  }
  if (!answer || response->status != 200 || answer->deviceCode.empty() ||
      answer->userCode.empty() || answer->verificationURI.empty()) {
    return fail(
        Error(fmt::format("answered {} without a device code", response->status)).wrap(where));
  }
  return answer;
}

std::string emailFromIDToken(std::string_view idToken) {
  auto parts = split(idToken, '.');
  if (parts.size() != 3) return "";
  auto payload = decodeBase64Url(parts[1]);
  if (!payload) return "";
  auto claims = decodeObject(*payload, kClaimFields, "the ID token's claims");
  if (!claims) return "";
  if (!claims->email.empty()) return claims->email;
  if (claims->preferredUsername.find('@') != std::string::npos) return claims->preferredUsername;
  return "";
}

}  // namespace postwick
