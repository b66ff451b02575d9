/*
 * Formats the opening message of two bearer-token mechanisms and reads the status out of a
 * server's error challenge. Reading it is best effort: a challenge that fails to decode at either
 * the Base64 or the JSON step gives an empty status instead of an error.
 */
#include "mail/sasl_bearer.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/base64url.h"
#include "base/json_record.h"

namespace postwick {
namespace {

// RFC 5801's saslname: "," and "=" are escaped in the authorisation identity.
std::string saslName(std::string_view name) {
  std::string out;
  // One pass suffices and never escapes its own output: "a,b=c" becomes "a=2Cb=3Dc".
  for (char c : name) {
    if (c == ',') {
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

struct ErrorChallenge {
  std::string status;
};

constexpr JsonField<ErrorChallenge> kChallengeFields[] = {{"status", &ErrorChallenge::status}};

}  // namespace

// The literals are split after "\x01" so that the "a" of "auth" is not read
// as a further hex digit of the escape.
std::string xoauth2Response(std::string_view user, std::string_view token) {
  return fmt::format(
      "user={}\x01"
      "auth=Bearer {}\x01\x01",
      user, token);
}

std::string oauthBearerResponse(std::string_view user, std::string_view host, int port,
                                std::string_view token) {
  return fmt::format(
      "n,a={},\x01host={}\x01port={}\x01"
      "auth=Bearer {}\x01\x01",
      saslName(user), host, port, token);
}

std::string_view bearerErrorAcknowledgement(std::string_view mechanism) {
  // The comparison is exact, so any other name, a lower-case one included, gets the empty answer.
  return mechanism == "OAUTHBEARER" ? std::string_view("\x01") : std::string_view();
}

std::string bearerChallengeStatus(std::string_view challenge) {
  std::string urlSafe(challenge);
  // The decoder takes the URL-safe alphabet, so the two characters that differ are mapped first.
  std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
  std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
  auto json = decodeBase64Url(urlSafe);
  if (!json) return "";
  const RecordShape shape{
      .list = false, .listName = "", .recordName = "an error challenge", .numbered = false};
  std::string status;
  auto decoded = decodeRecords<ErrorChallenge>(*json, kChallengeFields, shape,
                                               [&](ErrorChallenge& read) { status = read.status; });
  // A status already read is dropped when the decoding as a whole fails.
  if (!decoded) return "";
  return status;
}

}  // namespace postwick
