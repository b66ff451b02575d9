// The word a user most likely meant: for suggestions after a typo.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace postwick {

// The candidate closest to `word` by spelling, ASCII letter case, "-" and "_"
// ignored: the
// fewest insertions, deletions, substitutions and swaps of two neighbouring
// characters, at most 1 for a word of up to 4 characters and 2 beyond; else
// the one candidate that `word` (3 characters at least) begins. The first of
// equally close candidates wins; nullopt when none is close.
std::optional<std::string_view> nearestWord(std::string_view word,
                                            std::span<const std::string_view> candidates);

}  // namespace postwick
