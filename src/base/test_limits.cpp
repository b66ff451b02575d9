/*
 * Returns the standard value unchanged, or, with POSTWICK_TEST_LIMITS defined, first looks for a
 * usable number in the environment.
 */
#include "base/test_limits.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace postwick {

#ifdef POSTWICK_TEST_LIMITS
std::int64_t testLimit(const char* variable, std::int64_t standard) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return standard;
  std::string_view text(value);
  std::int64_t limit = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // Comparing `end` with the end of the text refuses "5s", which from_chars alone would read as 5.
  if (error != std::errc() || end != text.data() + text.size() || limit <= 0) return standard;
  return limit;
}
#else
std::int64_t testLimit(const char*, std::int64_t standard) {
  return standard;
}
#endif

}  // namespace postwick
