// The header encoders. The first byte picks the encoder, the rest is the value.
// For every value checkHeaderValue lets through, what the encoder writes must,
// once unfolded (a CR LF before a blank removed), hold no CR or LF, keep each
// line within the SMTP limit, and decode back to the value: this target holds
// its own small decoders for encoded-words (RFC 2047), quoted strings and the
// RFC 2231 file-name parameter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/header_encoding.h"

namespace {

using namespace postwick;

void require(bool condition) {
  if (!condition) std::abort();
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Checks the physical lines (their length too, unless `anyLength`) and joins them.
std::string unfold(std::string_view folded, bool anyLength = false) {
  std::string out;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == '\r' && i + 2 < folded.size() && folded[i + 1] == '\n' &&
        isBlank(folded[i + 2])) {
      require(anyLength || i - lineStart <= kMaxUnfoldedValue);
      lineStart = i + 2;
      ++i;
      continue;
    }
    require(folded[i] != '\r' && folded[i] != '\n');
    out += folded[i];
  }
  require(anyLength || folded.size() - lineStart <= kMaxUnfoldedValue);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> base64Decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) return std::nullopt;
      break;
    }
    std::size_t value = kAlphabet.find(text[i]);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// The bytes of one encoded-word, "=?charset?B|Q?text?=", as a mail reader
// decodes it; nullopt when `token` is not one.
std::optional<std::string> decodeWord(std::string_view token) {
  if (!token.starts_with("=?") || !token.ends_with("?=") || token.size() < 8) return std::nullopt;
  std::string_view inner = token.substr(2, token.size() - 4);
  std::size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos || q1 == 0 || q1 + 2 >= inner.size() || inner[q1 + 2] != '?') {
    return std::nullopt;
  }
  char encoding = inner[q1 + 1];
  std::string_view payload = inner.substr(q1 + 3);
  if (payload.find('?') != std::string_view::npos) return std::nullopt;
  if (encoding == 'B' || encoding == 'b') return base64Decode(payload);
  if (encoding != 'Q' && encoding != 'q') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '_') {
      out += ' ';
    } else if (payload[i] == '=' && i + 2 < payload.size() && hexValue(payload[i + 1]) >= 0 &&
               hexValue(payload[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(payload[i + 1]) * 16 + hexValue(payload[i + 2]));
      i += 2;
    } else {
      out += payload[i];
    }
  }
  return out;
}

// Unstructured text: each blank-separated token that is an encoded-word is
// decoded, and blanks between two encoded-words go.
std::string decodeText(std::string_view text) {
  std::string out;
  std::string pendingBlanks;
  bool afterWord = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    if (isBlank(text[i])) {
      while (end < text.size() && isBlank(text[end])) ++end;
      pendingBlanks = text.substr(i, end - i);
    } else {
      while (end < text.size() && !isBlank(text[end])) ++end;
      auto word = decodeWord(text.substr(i, end - i));
      if (!(word && afterWord)) out += pendingBlanks;
      out += word ? *word : std::string(text.substr(i, end - i));
      pendingBlanks.clear();
      afterWord = word.has_value();
    }
    i = end;
  }
  return out + pendingBlanks;
}

std::string decodeDisplayName(std::string_view text) {
  if (!text.starts_with('"')) return decodeText(text);
  require(text.size() >= 2 && text.ends_with('"'));
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      require(i + 2 < text.size());
      ++i;
    } else {
      require(text[i] != '"');
    }
    out += text[i];
  }
  return out;
}

// A quoted parameter value that needs no unescaping: printable ASCII without
// quotation marks or backslashes.
std::string_view quotedPlain(std::string_view text) {
  require(text.size() >= 2 && text.starts_with('"') && text.ends_with('"'));
  text = text.substr(1, text.size() - 2);
  for (char c : text) require(c >= 0x20 && c <= 0x7e && c != '"' && c != '\\');
  return text;
}

std::string decodeFileName(std::string_view params) {
  constexpr std::string_view kExtended = "filename*=UTF-8''";
  constexpr std::string_view kPlain = "filename=";
  if (!params.starts_with(kExtended)) {
    require(params.starts_with(kPlain));
    return std::string(quotedPlain(params.substr(kPlain.size())));
  }
  params.remove_prefix(kExtended.size());
  std::size_t end = params.find("; filename=");
  require(end != std::string_view::npos);
  quotedPlain(params.substr(end + 11));
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    char c = params[i];
    if (c == '%') {
      require(i + 2 < end && hexValue(params[i + 1]) >= 0 && hexValue(params[i + 2]) >= 0);
      out += static_cast<char>(hexValue(params[i + 1]) * 16 + hexValue(params[i + 2]));
      i += 2;
    } else {
      // RFC 2231 attribute characters only: no blank, quote, ";" or control.
      require(c > 0x20 && c < 0x7f &&
              std::string_view("\"'();,/:<=>?@[\\]{}*%").find(c) == std::string_view::npos);
      out += c;
    }
  }
  return out;
}

std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string_view::npos; start = nul + 1) {
    parts.emplace_back(text.substr(start, nul - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  int which = data[0] % 4;
  if (which == 3) {
    // Addresses, separated by NUL bytes here; each one passed the check.
    std::vector<std::string> addresses = splitAtNul(value);
    std::string joined;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (addresses[i].find_first_of("\r\n") != std::string::npos || addresses[i].size() > 300) {
        return 0;
      }
      joined += (i == 0 ? "" : ", ") + addresses[i];
    }
    require(unfold(addressList(addresses)) == joined);
    return 0;
  }
  if (!checkHeaderValue("value", value)) {
    require(value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos);
    return 0;
  }
  switch (which) {
    case 0:
      require(decodeText(unfold(encodeHeaderText(value))) == value);
      break;
    case 1:
      require(decodeDisplayName(unfold(encodeDisplayName(value))) == value);
      break;
    // File-name parameters are not folded: a long name makes a long line.
    default:
      require(decodeFileName(unfold(fileNameParams(value), true)) == value);
      break;
  }
  return 0;
}
