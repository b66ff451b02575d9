#include "records/sent_log_digest.h"

#include <algorithm>
#include <functional>

namespace postwick {
namespace {

using Visit = std::function<void(SentEntry&)>;

// Runs `walk` with a visitor that counts every entry and keeps the latest in a
// ring of `keep` slots.
Result<SentLogDigest> digest(std::size_t keep, const std::function<Status(const Visit&)>& walk) {
  SentLogDigest result;
  std::size_t oldest = 0;  // once the ring is full: the slot of its oldest entry
  auto status = walk([&](SentEntry& entry) {
    ++result.count;
    countEntry(result.totals, entry);
    if (keep == 0) return;
    if (result.latest.size() < keep) {
      result.latest.push_back(std::move(entry));
    } else {
      result.latest[oldest] = std::move(entry);
      oldest = (oldest + 1) % keep;
    }
  });
  if (!status) return fail(status.error());
  std::rotate(result.latest.begin(), result.latest.begin() + static_cast<std::ptrdiff_t>(oldest),
              result.latest.end());
  return result;
}

}  // namespace

Result<SentLogDigest> digestSentLog(const std::string& path, std::size_t keep) {
  return digest(keep, [&](const Visit& visit) { return forEachSentEntry(path, visit); });
}

Result<SentLogDigest> digestSentLogTexts(const std::string& path,
                                         const std::vector<std::optional<std::string>>& texts,
                                         std::size_t keep) {
  return digest(keep, [&](const Visit& visit) { return forEachSentEntryIn(path, texts, visit); });
}

}  // namespace postwick
