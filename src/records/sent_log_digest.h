// What the reports show of the sent log, gathered in one pass over it without
// keeping every entry: the totals and a window of the latest entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/metrics.h"
#include "records/sent_log.h"

namespace postwick {

struct SentLogDigest {
  std::size_t count = 0;  // entries in the log
  Metrics totals;
  std::vector<SentEntry> latest;  // the last `keep` entries (all, when fewer), oldest first
};

// The digest of the log at `path`; missing log and errors as forEachSentEntry's.
Result<SentLogDigest> digestSentLog(const std::string& path, std::size_t keep);

// The same over the texts of sentLogFiles(path), read already (see
// forEachSentEntryIn).
Result<SentLogDigest> digestSentLogTexts(const std::string& path,
                                         const std::vector<std::optional<std::string>>& texts,
                                         std::size_t keep);

}  // namespace postwick
