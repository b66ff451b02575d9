// Small text helpers shared by the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postwick {

// Removes ASCII white space (blank, tab, CR, LF, VT, FF) from both ends.
std::string_view trimSpace(std::string_view text);

// Splits at every `separator`; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);

// Splits at commas and trims every piece; empty pieces are kept.
std::vector<std::string> splitAddresses(std::string_view text);

std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// ASCII-only lower-casing; other bytes are unchanged.
std::string asciiLower(std::string_view text);

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool equalFoldAscii(std::string_view a, std::string_view b);

// A whole text made of an optional "+" or "-" and decimal digits, as a signed
// 64-bit value; nullopt for anything else, or for a value out of range.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace postwick
