#include "base/strings.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace postwick {

namespace {

// The length of the Unicode white-space character that `text` starts with, or 0.
std::size_t leadingUnicodeSpace(std::string_view text) {
  // Each entry is two or three bytes long. trailingUnicodeSpace looks back no further than three,
  // so a longer entry would also need that bound raised.
  static constexpr std::array<std::string_view, 19> kWide = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
      "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (text.empty()) return 0;
  if (isAsciiSpace(text.front())) return 1;
  for (std::string_view space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Finds the white-space character that ends the text. The match must fill the whole suffix: in "a
// b" the suffix " b" starts with a blank of length 1, not 2, so it does not count.
std::size_t trailingUnicodeSpace(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (leadingUnicodeSpace(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  while (std::size_t n = leadingUnicodeSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingUnicodeSpace(text)) text.remove_suffix(n);
  return text;
}

bool hasLineBreakOrNul(std::string_view text) {
  // The explicit length keeps the NUL in the set; a view made from the bare literal would stop
  // before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    auto at = text.find(separator);
    // When no separator is left, `at` is npos and substr takes the whole rest. Empty text
    // therefore gives one empty piece, and "a," split at the comma gives "a" and "".
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string crlfToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::expected<std::int64_t, IntegerError> parseInteger(std::string_view text, std::int64_t min,
                                                       std::int64_t max) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !allAsciiDigits(digits)) {
    return std::unexpected(IntegerError::Syntax);
  }
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes no plus sign
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value < min || value > max) return std::unexpected(IntegerError::Range);
  return value;
}

bool allAsciiDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isAsciiDigit);
}

bool isTrackingToken(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return isAsciiDigit(c) || (c >= 'a' && c <= 'f');
         });
}

}  // namespace postwick
