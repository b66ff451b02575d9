// `postwick link` and `postwick unlink`: store or remove the account's API key.
#include <algorithm>
#include <chrono>
#include <string>

#include "base/http_client.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "config/build_settings.h"
#include "config/config.h"
#include "config/service.h"

namespace postwick {
namespace {

// The first word of a line, as the word reader would take it.
std::string firstWord(std::string_view line) {
  // Leading space is trimmed first, otherwise the search would stop at once: "  abc def" gives
  // "abc". An empty or blank line gives an empty string.
  line = trimSpace(line);
  return std::string(line.begin(), std::find_if(line.begin(), line.end(), isAsciiSpace));
}

struct VerifyAnswer {
  std::string keyPrefix;
};

constexpr JsonField<VerifyAnswer> kVerifyFields[] = {{"key_prefix", &VerifyAnswer::keyPrefix}};
constexpr RecordShape kVerifyShape = oneRecord("the verification answer of type object");

// The displayable form of the key from the verification answer, a JSON object
// (null reads as an object without members).
Result<std::string> keyPrefixFrom(const std::string& body) {
  // Two layers come back: a failed result for a body that does not decode, and an empty optional
  // for null, which value_or below turns into an empty prefix.
  auto answer = decodeRecord<VerifyAnswer>(body, kVerifyFields, kVerifyShape);
  if (!answer) return fail(answer.error());
  return answer->value_or(VerifyAnswer()).keyPrefix;
}

}  // namespace

int cmdLink(Console& console, const Environment& env) {
  std::ostream& out = console.out;
  out << "=== Link Postwick to Tavomi ===\n\n";
  out << "Enter your Tavomi API key (starts with " << kLiveKeyPrefix << ")\n";
  out << "You can find it at " << serviceHost() << "/settings/api-keys\n\n";
  // The key is a secret: not echoed while typed on a terminal.
  std::string key = firstWord(readSecretLine(console, "API key: ").value_or(""));
  // End of input was turned into an empty key above, so it ends here too, before any request. The
  // length is the only local test: 11 characters are refused, 12 go to the service for the
  // verdict.
  if (key.size() < 12) {
    out << "Error: invalid API key\n";
    return 1;
  }

  HttpRequest request;
  // Encoding keeps a character such as & or + in the typed key from changing the query.
  request.url = std::string(serviceBaseURL) + "/api/v2/verify?key=" + percentEncode(key);
  request.timeout = std::chrono::seconds(30);
  auto response = httpRequest(env, request);
  // This branch is for a request that brought no response. A rejected key does bring one and is
  // recognized below by its status.
  if (!response) {
    out << "Error connecting to Tavomi: " << response.error().message() << "\n";
    out << "Make sure you have internet access and " << serviceHost() << " is reachable.\n";
    return 1;
  }
  if (response->status == 401) {
    out << "Error: invalid API key. Check that it starts with '" << kLiveKeyPrefix
        << "' and try again.\n";
    return 1;
  }
  auto keyPrefix = keyPrefixFrom(response->body);
  if (!keyPrefix) {
    out << "Error parsing response: " << keyPrefix.error().message() << "\n";
    return 1;
  }

  // Loaded only after the service has answered, so a mistyped key leaves the stored configuration
  // alone. Only APIKey changes; the other settings are written back as loaded.
  auto config = loadConfigToUpdate(env);
  if (!config) {
    out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  config->APIKey = key;
  if (auto saved = saveConfig(env, *config); !saved) {
    out << "Error saving config: " << saved.error().message() << "\n";
    return 1;
  }
  out << "\n✓ Linked to Tavomi\n";
  // Shows the prefix from the service's answer, so the key itself does not appear on the screen.
  out << "  Key: " << *keyPrefix << "...\n";
  out << "\n  Run 'postwick unlink' to remove this link.\n";
  return 0;
}

int cmdUnlink(Console& console, const Environment& env) {
  auto config = loadConfigToUpdate(env);
  if (!config) {
    console.out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  // Nothing to remove counts as success, and the configuration is not written.
  if (config->APIKey.empty()) {
    console.out << "Not linked to Tavomi. No key to remove.\n";
    return 0;
  }
  // Removal is local: the service is not told, and the other settings stay as they are.
  config->APIKey.clear();
  if (auto saved = saveConfig(env, *config); !saved) {
    console.out << "Error saving config: " << saved.error().message() << "\n";
    return 1;
  }
  console.out << "✓ Unlinked from Tavomi\n";
  return 0;
}

}  // namespace postwick
