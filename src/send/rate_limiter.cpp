/*
 * Keeps a list of admitted send times per key and refuses a send once the key's list is full.
 * Allow first sweeps out times older than the window if a sweep is due, then refuses or appends
 * the current time. admittedAges and admissionWait read the same lists without sweeping, and
 * seedRateLimiter fills one from earlier sends. These four lock `mu` themselves, so a caller must
 * not already hold it.
 */
#include "send/rate_limiter.h"

#include <algorithm>

#include <fmt/format.h>

namespace postwick {
namespace {

// Rounds to the nearest whole second, halves away from zero.
std::chrono::seconds roundToSeconds(std::chrono::nanoseconds span) {
  using std::chrono::seconds;
  constexpr auto half = std::chrono::nanoseconds(500'000'000);
  // Negating first mirrors the positive case: for -0.5 s, 0.5 + 0.5 floors to 1 and gives -1 s,
  // where flooring -0.5 + 0.5 would give 0.
  if (span < span.zero()) return -std::chrono::floor<seconds>(-span + half);
  return std::chrono::floor<seconds>(span + half);
}

// Drops every time at or before `cutoff`, and every key left with none.
void sweep(RateLimiter& limiter, SteadyTime cutoff) {
  // Popping from the front is enough because each list is oldest first. The caller must hold `mu`.
  for (auto it = limiter.sends.begin(); it != limiter.sends.end();) {
    auto& times = it->second;
    while (!times.empty() && times.front() <= cutoff) times.pop_front();
    it = times.empty() ? limiter.sends.erase(it) : std::next(it);
  }
}

const std::error_category& limitCategory() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "rate limit"; }
    std::string message(int) const override { return "rate limit exceeded"; }
  };
  // Error categories compare by address, so isLimitRefusal recognises Allow's errors only because
  // both use this one instance.
  static const Category category;
  return category;
}

}  // namespace

bool isLimitRefusal(const Error& error) {
  return error.code().category() == limitCategory();
}

std::unique_ptr<RateLimiter> NewRateLimiter(int limit, SteadyClock clock) {
  auto limiter = std::make_unique<RateLimiter>();
  limiter->limit = limit;
  limiter->now = std::move(clock);
  return limiter;
}

RateLimiter& getRateLimiter(RateLimiterSlot& slot, const Config& config) {
  std::call_once(slot.once, [&] {
    // Only 0 becomes 100; a negative value passes through and turns the limit off.
    slot.limiter = NewRateLimiter(config.MaxSendsPerHour != 0 ? config.MaxSendsPerHour : 100);
  });
  return *slot.limiter;
}

std::string rateLimitKey(const Config& config) {
  if (!config.APIKey.empty()) return "apikey:" + config.APIKey;
  return "from:" + config.From;
}

Status Allow(RateLimiter& limiter, std::string_view key) {
  if (limiter.limit <= 0) return {};
  std::lock_guard lock(limiter.mu);
  // Read under the lock so that concurrent calls append in time order, which the sweep and the
  // waits depend on.
  const SteadyTime now = limiter.now();
  // The sweep is the only place times leave the lists: on the first call, then
  // at most once per `cleanup`.
  if (!limiter.lastClean || now - *limiter.lastClean > limiter.cleanup) {
    sweep(limiter, now - limiter.window);
    limiter.lastClean = now;
  }
  auto it = limiter.sends.find(key);
  if (it != limiter.sends.end() && it->second.size() >= static_cast<size_t>(limiter.limit)) {
    auto wait = roundToSeconds(it->second.front() + limiter.window - now);
    return fail(Error(fmt::format("rate limit exceeded: {} sends/hour (try again in {})",
                                  limiter.limit, formatWait(wait)),
                      std::error_code(1, limitCategory())));
  }
  if (it == limiter.sends.end())
    it = limiter.sends.emplace(std::string(key), std::deque<SteadyTime>{}).first;
  it->second.push_back(now);
  return {};
}

std::vector<std::chrono::seconds> admittedAges(RateLimiter& limiter, std::string_view key) {
  std::lock_guard lock(limiter.mu);
  std::vector<std::chrono::seconds> ages;
  auto it = limiter.sends.find(key);
  if (it == limiter.sends.end()) return ages;
  const SteadyTime now = limiter.now();
  for (SteadyTime when : it->second) ages.push_back(roundToSeconds(now - when));
  return ages;
}

std::chrono::seconds admissionWait(RateLimiter& limiter, std::string_view key) {
  if (limiter.limit <= 0) return std::chrono::seconds(0);
  std::lock_guard lock(limiter.mu);
  auto it = limiter.sends.find(key);
  if (it == limiter.sends.end() || it->second.size() < static_cast<size_t>(limiter.limit)) {
    return std::chrono::seconds(0);
  }
  const auto wait = it->second.front() + limiter.window - limiter.now();
  // Rounds up, while Allow's message rounds to nearest: 0.4 s left gives 1 s here and 0 s there.
  return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(wait));
}

void seedRateLimiter(RateLimiter& limiter, std::string_view key, std::vector<SteadyTime> times) {
  if (limiter.limit <= 0) return;
  std::lock_guard lock(limiter.mu);
  const SteadyTime cutoff = limiter.now() - limiter.window;
  std::erase_if(times, [&](SteadyTime t) { return t <= cutoff; });
  std::sort(times.begin(), times.end());
  const std::size_t keep = std::min(times.size(), static_cast<std::size_t>(limiter.limit));
  // Returning before `sends[...]` avoids creating a key with an empty list.
  if (keep == 0) return;
  auto& list = limiter.sends[std::string(key)];
  // Replaces the key's list instead of adding to it. With limit 3 at 2:00, given 0:30, 1:10, 1:20,
  // 1:30 and 1:40, the first has expired and 1:10 is surplus, so the last three stay.
  list.assign(times.end() - static_cast<std::ptrdiff_t>(keep), times.end());
}

std::string formatWait(std::chrono::seconds wait) {
  long long total = wait.count();
  std::string sign = total < 0 ? "-" : "";
  // Unsigned subtraction gives the magnitude even of the smallest long long, where -total would
  // overflow.
  unsigned long long rest = total < 0 ? 0ULL - static_cast<unsigned long long>(total)
                                      : static_cast<unsigned long long>(total);
  unsigned long long hours = rest / 3600, minutes = rest / 60 % 60, seconds = rest % 60;
  if (hours > 0) return fmt::format("{}{}h{}m{}s", sign, hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}{}m{}s", sign, minutes, seconds);
  return fmt::format("{}{}s", sign, seconds);
}

}  // namespace postwick
