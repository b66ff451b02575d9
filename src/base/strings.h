// Small text helpers shared by the commands.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace postwick {

// ASCII white space: blank, tab, LF, VT, FF and CR.
bool isAsciiSpace(char c);

// ASCII classes, whatever the locale: 0-9; a-z and A-Z; either.
inline bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAsciiAlnum(char c) {
  return isAsciiDigit(c) || isAsciiLetter(c);
}

// Whether every character of `text` is an ASCII digit (true for "").
bool allAsciiDigits(std::string_view text);

// Whether `text` is a tracking token, as every send is given one: 32
// lower-case hexadecimal digits.
bool isTrackingToken(std::string_view text);

// Removes ASCII white space from both ends.
std::string_view trimSpace(std::string_view text);

// Removes Unicode white space (the White_Space property, UTF-8 encoded) from
// both ends.
std::string_view trimUnicodeSpace(std::string_view text);

// Whether `text` holds a CR, an LF or a NUL byte, any of which would end or cut
// a protocol line.
bool hasLineBreakOrNul(std::string_view text);

// `text` with each CR LF as LF; a CR or an LF alone stays.
std::string crlfToLf(std::string_view text);

// Splits at every `separator`; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);

std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// ASCII-only lower-casing; other bytes are unchanged.
std::string asciiLower(std::string_view text);

// `text` safe inside HTML text and attribute values: &, <, >, " and ' as
// character references.
std::string htmlEscape(std::string_view text);

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool equalFoldAscii(std::string_view a, std::string_view b);

enum class IntegerError { Syntax, Range };

// A whole text made of an optional "+" or "-" and decimal digits (anything else
// is a Syntax error), as a value within [min, max] (else a Range error).
std::expected<std::int64_t, IntegerError> parseInteger(
    std::string_view text, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
    std::int64_t max = std::numeric_limits<std::int64_t>::max());

}  // namespace postwick
