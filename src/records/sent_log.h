// The sent log: one JSON array of SentEntry records, oldest first, at
// ~/.local/state/postwick/sent.json, and the records of its journal after them
// (sent_journal.h). Every change is a whole read-change-write
// cycle run under an exclusive flock on "sent.json.lock" beside the log, opened
// anew for each cycle: flock belongs to the open file description, so the lock
// keeps apart the threads of one process as well as separate processes. The file
// is replaced atomically, so readers need no lock and a crash leaves either the
// old or the new log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"

namespace postwick {

// One send attempt. The fields are in the order of the keys in the file.
struct SentEntry {
  std::vector<std::string> To;
  std::vector<std::string> Cc;  // Bcc is never recorded
  std::string ReplyTo;
  std::string Subject;
  std::string Body;
  // nullopt is written as null (no attachments); a list read from the file is
  // written back in the form it was read in, so [] stays [].
  std::optional<std::vector<std::string>> Files;
  std::string Timestamp;
  std::string Status;  // "sent" or "failed"
  std::string Error;
  std::string WebhookURL;
  std::string WebhookStatus;
  std::int64_t WebhookAttempts = 0;
  std::string TrackingToken;
  std::int64_t OpenCount = 0;
  std::string LastOpened;
  std::int64_t BounceCount = 0;
  std::string BouncedAt;
  // Read and written back unchanged; only the metrics look at it.
  std::vector<std::string> UniqueOpens;
  // Link tracking (link_tracking.h): the original addresses, in order.
  std::vector<std::string> Links;
  std::int64_t ClickCount = 0;
  std::string FirstClickAt;
  std::string Batch;  // the id of the batch send the record belongs to
};

// Holds the exclusive lock of the log at `logPath` until destroyed (closing
// the descriptor releases it).
Result<UniqueFd> lockSentLog(const std::string& logPath);

// The whole log in file order, the journal's records last. A missing file (or
// folder) is an empty log; any other read failure and any content that is not
// an array of entries is an error.
Result<std::vector<SentEntry>> loadSentLog(const Environment& env);

// The entries of a log's text, as loadSentLog reads them (the path aside).
Result<std::vector<SentEntry>> decodeSentLog(std::string_view text);

// The files the log at `path` consists of: its journal, then the log itself.
// Whatever keeps a reading of the log checks every one of them for changes,
// and reads them in this order: a fold between the two reads leaves the
// journal's records in the log, where they are found.
std::vector<std::string> sentLogFiles(const std::string& path);

// Hands the entries of the log at `path` to `visit` one at a time, in file
// order, so that a reader keeping only what it needs needs no memory for all of
// them. Reads as loadSentLog does; on an error some entries may have been
// visited already.
Status forEachSentEntry(const std::string& path, const std::function<void(SentEntry&)>& visit);

// The same over the texts of sentLogFiles(path), in order, read already
// (nullopt for a missing file; with jsonReadPadding() to spare, which saves a
// copy).
Status forEachSentEntryIn(const std::string& path,
                          const std::vector<std::optional<std::string>>& texts,
                          const std::function<void(SentEntry&)>& visit);

// Adds `entry` at the end of the log in one locked cycle. When the log cannot
// be loaded the file is left untouched and the load error is returned.
Status appendSentLog(const Environment& env, SentEntry entry);

// Folds the journal into the log in one locked cycle; the outcome of the write.
Status foldSentJournal(const std::string& logPath);

// Replaces the whole log, journal included, with `entries` (under the lock,
// atomically). Changes of an existing log go through updateSentLog instead: a
// list loaded outside the lock would undo concurrent changes.
Status saveSentLog(const Environment& env, const std::vector<SentEntry>& entries);

// One locked read-change-write cycle for changes in place: every entry, in file
// order, passes through `change`, which returns true when it changed it; the log
// is written back when any entry changed. True when an entry changed, whether or
// not the write then succeeded (a failed write is not reported); an error when
// the log cannot be loaded, in which case the file is left untouched.
Result<bool> updateSentLog(const Environment& env, const std::function<bool(SentEntry&)>& change);

// One change among several applied in one cycle: `update`, when set, passes
// over the entries in file order and returns true for each it changed; `add`,
// when set, is appended.
struct SentLogChange {
  std::function<bool(SentEntry&)> update;
  std::optional<SentEntry> add;
};

// What a cycle of several changes did.
struct SentLogCycle {
  std::vector<bool> changed;  // for each change, whether it changed the log
  Status written;             // the write's outcome when any did
};

// One locked read-change-write cycle applying `changes` in order with the
// outcome of a cycle each (an update passes over the entries added before it
// as well, the journal's records included), writing the log once. The
// journal's records are folded in, and the journal emptied once the log is
// written, whether or not a change changed anything. The error is a failure to
// load the log or its journal, which leaves both untouched.
Result<SentLogCycle> changeSentLog(const std::string& path, std::span<SentLogChange> changes);

// Writes one entry as a JSON object in the file's key order, leaving out the
// keys that are written only when not empty or not 0.
void writeSentEntry(JsonWriter& writer, const SentEntry& entry);

// The entries as a JSON array: Indented is the file's form, Compact the form of
// network answers.
std::string encodeSentEntries(const std::vector<SentEntry>& entries, JsonStyle style);

}  // namespace postwick
