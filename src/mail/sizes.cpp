#include "mail/sizes.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/strings.h"

namespace postwick {
namespace {

// Only the plain decimal form: [sign] digits [. digits] [e [sign] digits],
// with at least one mantissa digit. Rejects inf, nan, hex and underscores.
bool isPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isAsciiDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && isAsciiDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::int64_t parseSize(std::string_view text) {
  text = trimUnicodeSpace(text);
  if (text.empty()) return 0;
  if (auto bytes = parseInteger(text)) return *bytes;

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
  // Also turns away the empty text left by a lone "M", so front() below has a character to read.
  if (!isPlainDecimal(text)) return 0;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;

  double product = number * multiple;
  // 2^63 is exact in a double; anything at or beyond it (or not finite) does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Checked before the cast, because converting an out-of-range double to an integer is undefined.
  // -2^63 itself fits and passes.
  if (!std::isfinite(product) || product >= kLimit || product < -kLimit) return 0;
  return static_cast<std::int64_t>(product);
}

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  std::int64_t divisor = 1024;
  std::size_t unit = 0;
  // For 1048576, q starts at 1024, so one step gives divisor 1048576 and unit M; q is then 1 and
  // the loop ends.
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

std::string fileExceedsText(std::string_view name, std::int64_t size, std::string_view limitName,
                            std::int64_t limit) {
  return fmt::format("file {} ({}) exceeds {} {}", name, formatBytes(size), limitName,
                     formatBytes(limit));
}

}  // namespace postwick
