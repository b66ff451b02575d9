// The service's reads of the sent log: one digest, kept while none of the files
// the log consists of (sentLogFiles) has changed. Every change replaces the log
// by rename, so it gives the log a new identity (base/file_identity.h); a change
// of permissions moves its change time.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_identity.h"
#include "base/files.h"
#include "records/sent_log_digest.h"

namespace postwick {

class SentLogCache {
 public:
  // The digests keep the last `keep` entries of the log at `path`.
  SentLogCache(std::string path, std::size_t keep);

  // The digest of the log as it is now: the kept one while its files are
  // unchanged, else a new reading. Errors as digestSentLog's; an error is not
  // kept, so the next call reads again. Safe to call from any thread.
  Result<std::shared_ptr<const SentLogDigest>> current();

 private:
  struct Reading {
    std::vector<FileIdentity> identities;  // one for each of sentLogFiles, in order
    // The files read stay open: an inode in use is not handed to a new file,
    // so an equal inode number is the very file that was read.
    std::vector<UniqueFd> open;
    std::shared_ptr<const SentLogDigest> digest;
  };

  bool unchanged() const;
  Result<Reading> read() const;

  std::string path_;
  std::size_t keep_;
  std::mutex mutex_;
  Reading kept_;  // guarded by mutex_; no digest until the first reading
};

}  // namespace postwick
