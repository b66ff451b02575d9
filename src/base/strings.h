// Small text helpers shared by the commands.
#pragma once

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

}  // namespace postwick
