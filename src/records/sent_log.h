// The sent log: one JSON array of SentEntry records, oldest first, at
// ~/.local/state/postwick/sent.json, and the journal of the changes not yet
// folded into it (sent_history.h). Every change is appended to the journal
// under an exclusive flock on "sent.json.lock" beside the log, opened anew for
// each change: flock belongs to the open file description, so the lock keeps
// apart the threads of one process as well as separate processes. The log is
// replaced atomically, so readers need no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
  std::string From;  // the sender address of the From header
  std::string Subject;
  std::string Body;
  std::string HTML;  // the HTML body as sent; empty for a plain message
  // nullopt is written as null (no attachments); a list read from the file is
  // written back in the form it was read in, so [] stays [].
  std::optional<std::vector<std::string>> Files;
  // The attachments' names as the recipient saw them, in the order of Files;
  // empty when every name is its path's base name (the service stores its
  // uploads under names of its own).
  std::vector<std::string> FileNames;
  // Their sizes in bytes, in the same order; empty without attachments.
  std::vector<std::int64_t> FileSizes;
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
  // Bounces read from delivery reports (bounce_effects.h): the status code and
  // diagnostic of the last one, soft bounces apart, and the time of a complaint.
  std::string BounceStatus;
  std::string BounceReason;
  std::int64_t SoftBounceCount = 0;
  std::string SoftBouncedAt;
  std::string ComplainedAt;
  // Read and written back unchanged; only the metrics look at it.
  std::vector<std::string> UniqueOpens;
  // Link tracking (link_tracking.h): the original addresses, in order.
  std::vector<std::string> Links;
  std::int64_t ClickCount = 0;
  std::string FirstClickAt;
  std::string Batch;   // the id of the batch send the record belongs to
  std::string Source;  // "sendmail" for a message taken whole from a caller; empty: composed
};

// Holds the exclusive lock of the log at `logPath` until destroyed (closing
// the descriptor releases it).
Result<UniqueFd> lockSentLog(const std::string& logPath);

// The whole history in order: sent.json's records, then the journal's, with
// the journal's events applied. A missing file (or folder) is an empty log;
// any other read failure and a sent.json that is not an array of entries is
// an error. Read through forEachSentEntry, the one reading of every record.
Result<std::vector<SentEntry>> loadSentLog(const Environment& env);

// The entries of a log's text, as loadSentLog reads them (the path aside).
Result<std::vector<SentEntry>> decodeSentLog(std::string_view text);

// Decodes the JSON array `text` (with jsonReadPadding() to spare, which saves
// a copy) and hands each entry to `visit` as soon as it is complete.
Status decodeSentEntries(const std::string& text, const std::function<void(SentEntry&)>& visit);

// Hands every record of the history at `path` to `visit` one at a time, in the
// order of loadSentLog, so that a reader keeping only what it needs needs no
// memory for all of them. On an error some entries may have been visited.
Status forEachSentEntry(const std::string& path, const std::function<void(SentEntry&)>& visit);

// Appends `entry` to the journal, on disk before it returns, and folds when
// the journal is due (sent_history.h). The error is a failure to append.
Status appendSentLog(const Environment& env, SentEntry entry);

// Folds the journal into the log now, under the lock; the outcome of the write.
Status foldSentJournal(const Environment& env);

// Replaces the whole log, journal included, with `entries` (under the lock,
// atomically). Changes of an existing log are appended instead.
Status saveSentLog(const Environment& env, const std::vector<SentEntry>& entries);

// Writes one entry as a JSON object in the file's key order, leaving out the
// keys that are written only when not empty or not 0.
void writeSentEntry(JsonWriter& writer, const SentEntry& entry);

// The entries as a JSON array: Indented is the file's form, Compact the form of
// network answers.
std::string encodeSentEntries(const std::vector<SentEntry>& entries, JsonStyle style);

}  // namespace postwick
