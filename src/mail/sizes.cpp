#include "mail/sizes.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace postwick {
namespace {

// Length of the white-space character (Unicode White_Space, UTF-8) that `text`
// starts with, or 0.
std::size_t leadingSpace(std::string_view text) {
  static constexpr std::array<std::string_view, 19> kWide = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
      "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (text.empty()) return 0;
  char c = text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    std::string_view tail = text.substr(text.size() - n);
    if (leadingSpace(tail) == n) return n;
  }
  return 0;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A whole-text signed decimal integer that fits 64 bits.
bool parseInteger(std::string_view text, std::int64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Only the plain decimal form: [sign] digits [. digits] [e [sign] digits],
// with at least one mantissa digit. Rejects inf, nan, hex and underscores.
bool isPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::int64_t parseSize(std::string_view text) {
  text = trimUnicodeSpace(text);
  if (text.empty()) return 0;
  std::int64_t bytes = 0;
  if (parseInteger(text, bytes)) return bytes;

  double multiple = 0;
  switch (text.back()) {
    case 'g':
    case 'G':
      multiple = 1073741824.0;
      break;
    case 'm':
    case 'M':
      multiple = 1048576.0;
      break;
    case 'k':
    case 'K':
      multiple = 1024.0;
      break;
    default:
      return 0;
  }
  text.remove_suffix(1);
  if (!isPlainDecimal(text)) return 0;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;

  double product = number * multiple;
  // 2^63 is exact in a double; anything at or beyond it (or not finite) does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(product) || product >= kLimit || product < -kLimit) return 0;
  return static_cast<std::int64_t>(product);
}

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  std::int64_t divisor = 1024;
  std::size_t unit = 0;
  for (std::int64_t q = bytes / 1024; q >= 1024 && unit + 1 < sizeof kUnits; q /= 1024) {
    divisor *= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %ciB",
                static_cast<double>(bytes) / static_cast<double>(divisor), kUnits[unit]);
  return text;
}

std::string fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "?";
  return formatBytes(st.st_size);
}

}  // namespace postwick
