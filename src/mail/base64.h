// Standard Base64 (RFC 4648, "=" padding), appended to a buffer so that large
// inputs are encoded in place without a temporary copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postwick {

// The encoded length of `n` bytes.
constexpr std::size_t base64Length(std::size_t n) {
  return (n + 2) / 3 * 4;
}

// Writes the encoding of `data` at `out`, which must have room for
// base64Length(data.size()) characters; returns the end of what was written.
char* encodeBase64(char* out, std::string_view data);

void appendBase64(std::string& out, std::string_view data);

inline std::string base64(std::string_view data) {
  std::string out;
  appendBase64(out, data);
  return out;
}

}  // namespace postwick
