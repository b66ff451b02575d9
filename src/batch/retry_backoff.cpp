#include "batch/retry_backoff.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/test_limits.h"

namespace postwick {

std::chrono::milliseconds retryWait(const Environment& env, int retry, double jitter) {
  static constexpr std::array<long, 4> kUnits{1, 5, 25, 120};
  const long unit = testLimit(env, "POSTWICK_TEST_RETRY_MS", 1000);
  const long base = unit * kUnits[std::clamp(retry, 1, 4) - 1];
  const double spread = 0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long>(static_cast<double>(base) * spread));
}

Result<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::seconds(0);
  if (text.size() < 2) return fail("not a duration");
  const std::string_view number = text.substr(0, text.size() - 1);
  long value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || value < 0 ||
      value > 1000000) {
    return fail("not a duration");
  }
  switch (text.back()) {
    case 's':
      return std::chrono::seconds(value);
    case 'm':
      return std::chrono::minutes(value);
    case 'h':
      return std::chrono::hours(value);
    default:
      return fail("not a duration");
  }
}

}  // namespace postwick
