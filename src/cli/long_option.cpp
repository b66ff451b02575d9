/*
 * Splits an option word and finds its value; both functions work on one word of the caller's list,
 * and optionValue advances the caller's own index when it consumes another.
 */
#include "cli/long_option.h"

namespace postwick {

LongOption splitLongOption(std::string_view word) {
  if (!word.starts_with("--") || word.size() <= 2) return {std::string(word), std::nullopt};
  const auto equals = word.find('=');
  if (equals == std::string_view::npos) return {std::string(word), std::nullopt};
  return {std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))};
}

std::optional<std::string> optionValue(const LongOption& option,
                                       const std::vector<std::string>& args, std::size_t& i) {
  // An empty joined value still counts, so `--subject=` leaves the next word alone.
  if (option.value) return option.value;
  if (i + 1 < args.size()) return args[++i];
  return std::nullopt;
}

}  // namespace postwick
