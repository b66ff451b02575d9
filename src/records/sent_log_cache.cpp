/*
 * Hands out one shared digest. The log is read again only when some file's identity differs from
 * the one noted at the last reading. A call holds the mutex through both the check and the
 * reading, so callers arriving together wait for one reading and share its result.
 */
#include "records/sent_log_cache.h"

#include <optional>
#include <utility>

#include "base/json_record.h"

namespace postwick {

SentLogCache::SentLogCache(std::string path, std::size_t keep)
    : path_(std::move(path)), keep_(keep) {}

Result<std::shared_ptr<const SentLogDigest>> SentLogCache::current() {
  std::lock_guard lock(mutex_);
  if (!kept_.digest || !unchanged()) {
    auto reading = read();
    if (!reading) return fail(reading.error());
    kept_ = std::move(*reading);
  }
  return kept_.digest;
}

bool SentLogCache::unchanged() const {
  const std::vector<std::string> files = sentLogFiles(path_);
  for (size_t i = 0; i < files.size(); ++i) {
    auto identity = currentIdentity(files[i]);
    // A failed lookup counts as a change: the files are read again rather than an old digest
    // served.
    if (!identity || *identity != kept_.identities.at(i)) return false;
  }
  return true;
}

Result<SentLogCache::Reading> SentLogCache::read() const {
  Reading reading;
  std::vector<std::optional<std::string>> texts;  // nullopt for a missing file
  for (const std::string& path : sentLogFiles(path_)) {
    auto file = openForReading(path);
    if (!file) {
      if (!isNotFound(file.error())) return fail(file.error());
      reading.identities.emplace_back();
      texts.emplace_back();
      continue;
    }
    auto text = readOpened(*file, path, jsonReadPadding());
    if (!text) return fail(text.error());
    // Noted from the opening, not by a second look at the path, so a replacement during the read
    // shows up at the next check.
    reading.identities.push_back(identityOf(file->status));
    reading.open.push_back(std::move(file->fd));
    texts.push_back(std::move(*text));
  }
  auto digest = digestSentLogTexts(path_, texts, keep_);
  if (!digest) return fail(digest.error());
  reading.digest = std::make_shared<const SentLogDigest>(std::move(*digest));
  return reading;
}

}  // namespace postwick
