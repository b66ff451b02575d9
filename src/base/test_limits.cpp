#include "base/test_limits.h"

#include <signal.h>

#include <charconv>
#include <string>

namespace postwick {

#ifdef POSTWICK_TEST_HOOKS
std::int64_t testLimit(const Environment& env, std::string_view variable, std::int64_t standard) {
  const std::string text = env.variable(variable);
  if (text.empty()) return standard;
  std::int64_t limit = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc() || end != text.data() + text.size() || limit <= 0) return standard;
  return limit;
}

void testCrashPoint(const Environment& env, std::string_view point) {
  if (env.variable("POSTWICK_TEST_CRASH_AT") == point) ::raise(SIGKILL);
}
#else
std::int64_t testLimit(const Environment&, std::string_view, std::int64_t standard) {
  return standard;
}

void testCrashPoint(const Environment&, std::string_view) {}
#endif

}  // namespace postwick
