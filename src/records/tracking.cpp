#include "records/tracking.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/clock.h"

namespace postwick {
namespace {

constexpr std::string_view kPixelPrefix = "<img src=\"";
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

std::string publicBase(std::string_view trackingUrl) {
  while (trackingUrl.ends_with('/')) trackingUrl.remove_suffix(1);
  return std::string(trackingUrl.empty() ? kLocalServiceBase : trackingUrl);
}

std::string insertBeforeBodyEnd(std::string_view html, std::string_view addition) {
  constexpr std::string_view closing = "</body>";
  auto at = std::search(html.begin(), html.end(), closing.begin(), closing.end(), sameLetters);
  if (at == html.end()) return std::string(html) + std::string(addition);
  size_t offset = static_cast<size_t>(at - html.begin());
  std::string out;
  out.reserve(html.size() + addition.size() + 1);
  out.append(html.substr(0, offset)).append(addition).append("\n").append(html.substr(offset));
  return out;
}

std::string injectOpenPixel(std::string_view html, std::string_view token, std::string_view base) {
  std::string pixel;
  pixel.append(kPixelPrefix).append(base).append("/track/open/").append(token).append(kPixelSuffix);
  return insertBeforeBodyEnd(html, pixel);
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
