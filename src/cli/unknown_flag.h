// The error for an option word a command does not know, naming the option
// the user most likely meant.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace postwick {

// A word other tools use for one of ours (`--attach` for `--file`).
struct OptionAlias {
  std::string_view typed;
  std::string_view meant;
};

// The words of other mail tools for the options of `send`.
std::span<const OptionAlias> sendOptionAliases();

// "Unknown flag: WORD", followed by "; did you mean OPTION?" when `aliases`
// names WORD (its "=value" aside) or a long option of `options` is close to it
// by spelling (nearestWord).
std::string unknownFlag(std::string_view word, std::span<const std::string_view> options,
                        std::span<const OptionAlias> aliases = {});

}  // namespace postwick
