#include "batch/pace.h"

#include <charconv>

namespace postwick {

Result<Pace> parsePace(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return fail("no \"/\"");
  Pace pace;
  const std::string_view count = text.substr(0, slash);
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), pace.count);
  if (count.empty() || error != std::errc() || end != count.data() + count.size() ||
      pace.count < 1 || pace.count > kMaxPaceCount) {
    return fail("the count is not from 1 to 1000000");
  }
  const std::string_view unit = text.substr(slash + 1);
  if (unit == "s") {
    pace.window = std::chrono::seconds(1);
  } else if (unit == "m") {
    pace.window = std::chrono::minutes(1);
  } else if (unit == "h") {
    pace.window = std::chrono::hours(1);
  } else {
    return fail("the unit is not s, m or h");
  }
  return pace;
}

Pacer::Pacer(Pace pace)
    : gap_(std::chrono::duration_cast<std::chrono::nanoseconds>(pace.window) / pace.count) {}

Pacer::Time Pacer::reserve(Time now) {
  std::lock_guard lock(mu_);
  Time at = last_ && *last_ + gap_ > now ? *last_ + gap_ : now;
  last_ = at;
  return at;
}

}  // namespace postwick
