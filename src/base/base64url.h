// Base64 with the URL and file name safe alphabet, unpadded (RFC 4648
// section 5), as OAuth 2.0 uses it for PKCE and JSON Web Tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postwick {

std::string base64Url(std::string_view data);

// Decodes with or without "=" padding; nullopt for any other character or a
// length no encoding has.
std::optional<std::string> decodeBase64Url(std::string_view text);

}  // namespace postwick
