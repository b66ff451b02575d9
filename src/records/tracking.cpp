/*
 * Ties a message to its record by a token: makes the token, places a pixel that carries it in the
 * HTML, and records the opens and bounces that name it. Recording builds a TokenIndex for that one
 * call, asks it for the event and appends the event as a journal line.
 */
#include "records/tracking.h"

#include <algorithm>

#include "base/clock.h"
#include "records/sent_history.h"
#include "records/token_index.h"

namespace postwick {
namespace {

constexpr std::string_view kPixelPrefix = "<img src=\"";
constexpr std::string_view kPixelSuffix = "\" width=\"1\" height=\"1\" style=\"display:none\"/>";

// Folds ASCII letters only and ignores the locale: 'B' is 66 and 'b' is 98, hence the 32.
bool sameLetters(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(a) == lower(b);
}

// One event of `kind` on `token`, appended under the lock after a reading of
// the whole history.
bool recordEvent(const Environment& env, std::string_view kind, std::string_view token) {
  // Held until the return. Whether an open is unique depends on the history just read, so no other
  // locked append may come between the reading and the new line.
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return false;
  TokenIndex index;
  if (!forEachSentEntry(env.sentLog, [&](SentEntry& entry) { index.addRecord(entry); })) {
    return false;
  }
  // The 0 is a link number, which eventFor looks at for clicks only.
  auto event = index.eventFor(kind, token, rfc3339(env.now()), 0);
  if (!event) return false;
  (void)appendSentLinesLocked(env, journalLine(*event), Durability::Synced);
  return true;
}

}  // namespace

Result<std::string> generateTrackingToken(const RandomHexSource& random) {
  // Each byte gives two hex digits, so 16 bytes make 32.
  return random(16);
}

std::string publicBase(std::string_view trackingUrl) {
  while (trackingUrl.ends_with('/')) trackingUrl.remove_suffix(1);
  // An address made of slashes alone is stripped to nothing and falls back as well.
  return std::string(trackingUrl.empty() ? kLocalServiceBase : trackingUrl);
}

std::string insertBeforeBodyEnd(std::string_view html, std::string_view addition) {
  constexpr std::string_view closing = "</body>";
  auto at = std::search(html.begin(), html.end(), closing.begin(), closing.end(), sameLetters);
  if (at == html.end()) return std::string(html) + std::string(addition);
  size_t offset = static_cast<size_t>(at - html.begin());
  std::string out;
  // The extra 1 is for the line feed.
  out.reserve(html.size() + addition.size() + 1);
  out.append(html.substr(0, offset)).append(addition).append("\n").append(html.substr(offset));
  return out;
}

std::string injectOpenPixel(std::string_view html, std::string_view token, std::string_view base) {
  std::string pixel;
  pixel.append(kPixelPrefix).append(base).append("/track/open/").append(token).append(kPixelSuffix);
  return insertBeforeBodyEnd(html, pixel);
}

bool recordOpen(const Environment& env, std::string_view token) {
  return recordEvent(env, kEventOpen, token);
}

bool recordBounce(const Environment& env, std::string_view token) {
  return recordEvent(env, kEventBounce, token);
}

}  // namespace postwick
