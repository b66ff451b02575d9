// The history as its readers see it and its writers change it: sent.json,
// the records and events of its journal (sent_journal.h) after it, and the
// digest kept for it (sent_log_digest.h).
//
// Every change is one line appended to the journal under the log's lock; the
// journal is folded into sent.json (rewritten whole, atomically) once it is
// longer than a tenth of sent.json, or at once while sent.json is under
// 1 MiB, so that folding costs a bounded share of the appends. A fold writes,
// in order: the new log beside the old one, the digest that names it and the
// journal bytes it holds, the new log in place, an empty journal in place. Cut
// off anywhere, it leaves either the old log with the whole journal, or the
// new log with a digest that tells which journal bytes it holds already.
//
// Readers take no lock: they open the log, read the digest and the journal,
// and read again when the log was replaced meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"
#include "records/sent_journal.h"
#include "records/sent_log.h"
#include "records/sent_log_digest.h"
#include "records/suppression.h"

namespace postwick {

// A sent.json under this many bytes is folded at every change.
inline constexpr std::int64_t kFoldAtOnceBelow = 1 << 20;
// Else the journal is folded once it is longer than this share of sent.json.
inline constexpr std::int64_t kJournalShareDivisor = 10;

// Whether a journal of `journalSize` bytes beside a log of `logSize` is due
// to be folded.
bool foldDue(std::int64_t logSize, std::int64_t journalSize);

// One consistent reading of the history.
struct SentHistory {
  std::string path;                     // of sent.json
  std::optional<OpenedFile> log;        // none when there is no sent.json
  LogStamp stamp;                       // of that log
  std::optional<SentLogDigest> digest;  // the digest of that very log, when there is one
  std::string journalText;              // the whole journal as read
  LogStamp journalStamp;
  std::size_t folded = 0;  // the journal's first bytes that the log holds already
  JournalLines journal;    // the lines after them
};

// Reads the history at `path` (see the top of this file). A missing log or
// journal is empty; any other failure to read one is an error. The log's
// content is read later, by the functions below.
Result<SentHistory> readSentHistory(const std::string& path);

// The suppressions that the journal's events ask for (a bounce or an
// unsubscribe naming an address), in order.
std::vector<Suppression> pendingSuppressions(const SentHistory& history);

// Hands the records of sent.json alone to `visit`, in file order; an error
// when its content is not an array of records.
Status forEachLogEntry(const SentHistory& history, const std::function<void(SentEntry&)>& visit);

// Hands every record to `visit`: the log's, then the journal's, each with the
// journal's events applied to the first record of its token.
Status forEachEntryOf(const SentHistory& history, const std::function<void(SentEntry&)>& visit);

// What the reports need, from the digest and the journal.
struct SentLogView {
  std::size_t count = 0;
  Metrics totals;
  std::vector<SentEntry> latest;    // the last kDigestLatest records, events applied, oldest first
  std::vector<std::string> recent;  // Timestamps of at least the attempts of the last hour
};

// The view of `history`. Without a digest for its log, one is made in one
// pass over the log and kept for the next reader.
Result<SentLogView> viewSentLog(const Environment& env, const SentHistory& history);
Result<SentLogView> viewSentLog(const Environment& env);

// How a change is written: Synced is on disk before the call returns.
enum class Durability { Written, Synced };

// Whether appendSentLines may fold the journal when it is due.
enum class FoldAfter { WhenDue, Never };

// Appends whole journal lines under the log's lock in one write, then folds
// when foldDue. The error is a failure to append; a fold that fails leaves
// every line in the journal and is told to env's warn.
Status appendSentLines(const Environment& env, std::string_view lines, Durability durability,
                       FoldAfter fold = FoldAfter::WhenDue);

// The same for a caller that holds the lock already.
Status appendSentLinesLocked(const Environment& env, std::string_view lines, Durability durability,
                             FoldAfter fold = FoldAfter::WhenDue);

// Folds env's journal now; the caller holds the log's lock. A log that
// cannot be read is an error, and nothing is written then.
Status foldLocked(const Environment& env);

}  // namespace postwick
