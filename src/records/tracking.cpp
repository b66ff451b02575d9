#include "records/tracking.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/clock.h"

namespace postwick {
namespace {

// The service's default address: the pixel does not follow the chosen port.
constexpr std::string_view kPixelPrefix = "<img src=\"http://localhost:5090/track/open/";
constexpr std::string_view kPixelSuffix = "\" width=\"1\" height=\"1\" style=\"display:none\"/>";

bool sameLetters(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(a) == lower(b);
}

// Adds one to a counter of the record carrying `token` and stamps the time.
std::function<bool(SentEntry&)> countEvent(const Environment& env, std::string_view token,
                                           std::int64_t SentEntry::*count,
                                           std::string SentEntry::*stamp) {
  // Only the first record with the token counts.
  return [&env, token = std::string(token), count, stamp, found = false](SentEntry& entry) mutable {
    if (found || entry.TrackingToken != token) return false;
    found = true;
    // A count edited up to the largest value stays there rather than overflow.
    if (entry.*count < std::numeric_limits<std::int64_t>::max()) entry.*count += 1;
    entry.*stamp = rfc3339(env.now());
    return true;
  };
}

// A log that cannot be loaded counts nothing; a failed write is not reported.
bool recordChange(const Environment& env, const std::function<bool(SentEntry&)>& change) {
  auto changed = updateSentLog(env, change);
  return changed && *changed;
}

}  // namespace

Result<std::string> generateTrackingToken(const RandomHexSource& random) {
  return random(16);
}

std::string injectOpenPixel(std::string_view html, std::string_view token) {
  std::string pixel;
  pixel.append(kPixelPrefix).append(token).append(kPixelSuffix);
  constexpr std::string_view closing = "</body>";
  auto at = std::search(html.begin(), html.end(), closing.begin(), closing.end(), sameLetters);
  if (at == html.end()) return std::string(html) + pixel;
  size_t offset = static_cast<size_t>(at - html.begin());
  std::string out;
  out.reserve(html.size() + pixel.size() + 1);
  out.append(html.substr(0, offset)).append(pixel).append("\n").append(html.substr(offset));
  return out;
}

std::function<bool(SentEntry&)> countOpen(const Environment& env, std::string_view token) {
  // Unique opens count messages opened at least once: the first open adds its
  // time, later ones leave the list as it is.
  return [count = countEvent(env, token, &SentEntry::OpenCount, &SentEntry::LastOpened)](
             SentEntry& entry) mutable {
    if (!count(entry)) return false;
    if (entry.UniqueOpens.empty()) entry.UniqueOpens.push_back(entry.LastOpened);
    return true;
  };
}

std::function<bool(SentEntry&)> countBounce(const Environment& env, std::string_view token) {
  return countEvent(env, token, &SentEntry::BounceCount, &SentEntry::BouncedAt);
}

bool recordOpen(const Environment& env, std::string_view token) {
  return recordChange(env, countOpen(env, token));
}

bool recordBounce(const Environment& env, std::string_view token) {
  return recordChange(env, countBounce(env, token));
}

}  // namespace postwick
