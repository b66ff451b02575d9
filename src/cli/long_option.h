// The joined form of a long option: `--name=value` read as `--name value`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postwick {

struct LongOption {
  std::string name;                  // the option word, "=value" taken off
  std::optional<std::string> value;  // the joined value; none when not joined
};

// Splits a word that begins with "--" at its first "=". Any other word (short
// options, plain words, "--" alone) comes back whole, with no value.
LongOption splitLongOption(std::string_view word);

}  // namespace postwick
