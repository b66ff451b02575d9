// The joined form of a long option: `--name=value` read as `--name value`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postwick {

struct LongOption {
  std::string name;                  // the option word, "=value" taken off
  std::optional<std::string> value;  // the joined value; none when not joined
};

// Splits a word that begins with "--" at its first "=". Any other word (short
// options, plain words, "--" alone) comes back whole, with no value.
LongOption splitLongOption(std::string_view word);

// The value of `option`, the word at args[i]: the joined value, else the next
// word (and i moves onto it); nullopt when there is neither.
std::optional<std::string> optionValue(const LongOption& option,
                                       const std::vector<std::string>& args, std::size_t& i);

}  // namespace postwick
