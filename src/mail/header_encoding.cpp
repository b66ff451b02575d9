#include "mail/header_encoding.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "mail/base64.h"

namespace postwick {
namespace {

bool isPrintableAscii(char c) {
  return c >= 0x20 && c <= 0x7e;
}

bool isPlainText(std::string_view text) {
  for (char c : text) {
    if (!isPrintableAscii(c) && c != '\t') return false;
  }
  return true;
}

// Whether `word` has the form of an encoded-word, "=?charset?x?text?=". A mail
// reader decodes such a word instead of showing it, whatever x is.
bool isEncodedWordShape(std::string_view word) {
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=")) return false;
  std::string_view inner = word.substr(2, word.size() - 4);
  std::size_t mark = inner.find('?');
  return mark != std::string_view::npos && mark > 0 && mark + 2 < inner.size() &&
         inner[mark + 2] == '?' && inner.substr(mark + 3).find('?') == std::string_view::npos;
}

// Text written as it is must not hold a blank-separated word that a reader
// would decode into something else.
bool holdsEncodedWordShape(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = std::min(text.find_first_of(" \t"), text.size());
    if (isEncodedWordShape(text.substr(0, end))) return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

// Encoded-words: "=?UTF-8?B?" + Base64 of at most 42 bytes + "?=" is at most
// 68 characters, within the 75 of RFC 2047, so that one fits a folded line of
// 78 after "Subject: ". Characters are never split.
std::string encodedWords(std::string_view text) {
  constexpr std::size_t kMaxBytes = 42;
  std::string out;
  while (!text.empty()) {
    std::size_t take = 0;
    while (take < text.size()) {
      std::size_t n = decodeUtf8(text.substr(take)).size;
      if (take + n > kMaxBytes) break;
      take += n;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?";
    appendBase64(out, text.substr(0, take));
    out += "?=";
    text.remove_prefix(take);
  }
  return out;
}

constexpr std::size_t kFoldAt = 78;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Folds one line of a header; `valueFrom` is where folding may begin.
void foldLine(std::string_view text, std::size_t valueFrom, std::string& out) {
  while (text.size() > kFoldAt) {
    std::size_t within = std::string_view::npos, beyond = std::string_view::npos;
    bool quoted = false, escaped = false;
    for (std::size_t i = valueFrom; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          quoted = false;
        }
        continue;
      }
      if (c == '"') {
        quoted = true;
        continue;
      }
      const bool foldable = isBlank(c) && i > 0 && !isBlank(text[i - 1]) &&
                            text.find_first_not_of(" \t", i) != std::string_view::npos;
      if (!foldable) continue;
      if (i > kFoldAt) {
        beyond = i;
        break;
      }
      within = i;
    }
    const std::size_t at = within != std::string_view::npos ? within : beyond;
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out += "\r\n";
    text.remove_prefix(at);  // the blank begins the continuation line
    valueFrom = 1;
  }
  out.append(text);
}

bool isSpecial(char c) {
  return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos;
}

// RFC 2231 attribute characters, written without percent-encoding.
bool isAttrChar(char c) {
  return isAsciiAlnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

Status checkHeaderValue(std::string_view what, std::string_view value) {
  if (hasLineBreakOrNul(value)) {
    return fail(fmt::format("invalid {}: contains a line break or NUL byte", what));
  }
  return {};
}

std::string encodeHeaderText(std::string_view text) {
  // Encoded-words fold, so they also keep an overlong text within the line limit.
  if (isPlainText(text) && text.size() <= kMaxUnfoldedValue && !holdsEncodedWordShape(text)) {
    return std::string(text);
  }
  return encodedWords(text);
}

std::string addressList(const std::vector<std::string>& addresses) {
  std::size_t length = 0;
  for (const auto& address : addresses) length += address.size() + 2;
  // Fold after each comma only when one line would be too long for SMTP.
  return join(addresses, length <= kMaxUnfoldedValue ? ", " : ",\r\n ");
}

std::string encodeDisplayName(std::string_view name) {
  if (!isPlainText(name) || holdsEncodedWordShape(name)) return encodedWords(name);
  bool special = false;
  for (char c : name) special = special || isSpecial(c);
  std::string written(special ? "\"" : "");
  for (char c : name) {
    if (special && (c == '"' || c == '\\')) written += '\\';
    written += c;
  }
  if (special) written += '"';
  // As in encodeHeaderText: encoded-words fold, a plain or quoted name does not.
  return written.size() <= kMaxUnfoldedValue ? written : encodedWords(name);
}

std::string foldHeader(std::string_view line) {
  std::string out;
  const std::size_t colon = line.find(':');
  std::size_t valueFrom = colon == std::string_view::npos ? 1 : colon + 2;
  for (;;) {
    const std::size_t end = line.find("\r\n");
    foldLine(line.substr(0, end), valueFrom, out);
    if (end == std::string_view::npos) return out;
    out += "\r\n";
    line.remove_prefix(end + 2);
    valueFrom = 1;
  }
}

std::string fileNameParams(std::string_view name) {
  bool plain = true;
  for (char c : name) plain = plain && isPrintableAscii(c) && c != '"' && c != '\\';
  if (plain) return fmt::format("filename=\"{}\"", name);

  std::string encoded = "filename*=UTF-8''";
  for (char c : name) {
    if (isAttrChar(c)) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  std::string standIn;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = decodeUtf8(name.substr(i)).size;
    bool keep = n == 1 && isPrintableAscii(name[i]) && name[i] != '"' && name[i] != '\\';
    standIn += keep ? name[i] : '_';
    i += n;
  }
  return fmt::format("{}; filename=\"{}\"", encoded, standIn);
}

}  // namespace postwick
