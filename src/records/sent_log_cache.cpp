/*
 * Serves one shared view of the sent log, read anew when the stamp of the log, journal or digest
 * differs. The mutex is held through a reading, so other callers wait for it. A view handed out
 * stays valid after a newer one replaces it.
 */
#include "records/sent_log_cache.h"

#include <utility>

namespace postwick {

SentLogCache::SentLogCache(const Environment& env, std::size_t keep) : env_(env), keep_(keep) {}

SentLogCache::Stamps SentLogCache::stampsNow() const {
  return Stamps{stampOfPath(env_.sentLog), stampOfPath(journalPath(env_.sentLog)),
                stampOfPath(digestPath(env_.sentLog))};
}

Result<std::shared_ptr<const SentLogView>> SentLogCache::current() {
  std::lock_guard lock(mutex_);
  // Taken before the reading: a change during it makes the next call read again.
  Stamps stamps = stampsNow();
  if (kept_ && stamps == stamps_) return kept_;
  auto history = readSentHistory(env_.sentLog);
  if (!history) return fail(history.error());
  auto view = viewSentLog(env_, *history);
  if (!view) return fail(view.error());
  // The log may have been replaced since stampsNow, so the stamp kept is that of the file actually
  // read.
  stamps.log = history->stamp;
  open_ = std::move(history->log);
  if (view->latest.size() > keep_) {
    view->latest.erase(view->latest.begin(),
                       view->latest.end() - static_cast<std::ptrdiff_t>(keep_));
  }
  kept_ = std::make_shared<const SentLogView>(std::move(*view));
  stamps_ = stamps;
  return kept_;
}

}  // namespace postwick
