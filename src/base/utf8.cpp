/*
 * Decodes one character from its lead byte, which fixes the length and the lowest code point
 * allowed; counting repeats this until nothing is left.
 */
#include "base/utf8.h"

namespace postwick {

Utf8Char decodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size;
  char32_t lowest;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2, lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3, lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4, lowest = 0x10000;
  } else {
    return {0xfffd, 1, false};
  }
  if (size > text.size()) return {0xfffd, 1, false};
  // Keeps the lead's payload bits. For c3 a9 the mask is 0x1f, leaving 3, and 3 << 6 | 0x29 gives
  // 0xe9.
  char32_t code = lead & (0x7f >> size);
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return {0xfffd, 1, false};
    code = (code << 6) | (byte(k) & 0x3f);
  }
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return {0xfffd, 1, false};
  }
  return {code, size, true};
}

std::size_t countUtf8(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    // Non-empty text gives a size of at least 1, so the loop ends.
    text.remove_prefix(decodeUtf8(text).size);
    ++count;
  }
  return count;
}

}  // namespace postwick
