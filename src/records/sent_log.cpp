/*
 * Locks, reads, replaces and encodes the sent log. One field table serves both decoding and
 * writing, so a record has the same keys in the log and in the journal. Reading goes through
 * readSentHistory and forEachEntryOf, with loadSentLog merely collecting what forEachSentEntry
 * visits. saveSentLog and foldSentJournal take the lock themselves and hold it until they return,
 * while appendSentLog hands a finished line to appendSentLines.
 */
#include "records/sent_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json_record.h"
#include "records/sent_history.h"
#include "records/sent_journal.h"
#include "records/sent_log_digest.h"

namespace postwick {
namespace {

// A member of SentEntry without a row here is neither written nor read back, so a new member needs
// its row. The rows stand in the order of the keys in the file.
constexpr JsonField<SentEntry> kSentFields[] = {
    {"to", &SentEntry::To},
    {"cc", &SentEntry::Cc, Written::UnlessEmpty},
    {"reply_to", &SentEntry::ReplyTo, Written::UnlessEmpty},
    {"from", &SentEntry::From, Written::UnlessEmpty},
    {"subject", &SentEntry::Subject},
    {"body", &SentEntry::Body},
    {"html_body", &SentEntry::HTML, Written::UnlessEmpty},
    {"files", &SentEntry::Files},
    {"file_names", &SentEntry::FileNames, Written::UnlessEmpty},
    {"file_sizes", &SentEntry::FileSizes, Written::UnlessEmpty},
    {"timestamp", &SentEntry::Timestamp},
    {"status", &SentEntry::Status},
    {"error", &SentEntry::Error, Written::UnlessEmpty},
    {"webhook_url", &SentEntry::WebhookURL, Written::UnlessEmpty},
    {"webhook_status", &SentEntry::WebhookStatus, Written::UnlessEmpty},
    {"webhook_attempts", &SentEntry::WebhookAttempts, Written::UnlessEmpty},
    {"tracking_token", &SentEntry::TrackingToken, Written::UnlessEmpty},
    {"open_count", &SentEntry::OpenCount, Written::UnlessEmpty},
    {"last_opened", &SentEntry::LastOpened, Written::UnlessEmpty},
    {"bounce_count", &SentEntry::BounceCount, Written::UnlessEmpty},
    {"bounced_at", &SentEntry::BouncedAt, Written::UnlessEmpty},
    {"bounce_status", &SentEntry::BounceStatus, Written::UnlessEmpty},
    {"bounce_reason", &SentEntry::BounceReason, Written::UnlessEmpty},
    {"soft_bounce_count", &SentEntry::SoftBounceCount, Written::UnlessEmpty},
    {"soft_bounced_at", &SentEntry::SoftBouncedAt, Written::UnlessEmpty},
    {"complained_at", &SentEntry::ComplainedAt, Written::UnlessEmpty},
    {"unique_opens", &SentEntry::UniqueOpens, Written::UnlessEmpty},
    {"links", &SentEntry::Links, Written::UnlessEmpty},
    {"click_count", &SentEntry::ClickCount, Written::UnlessEmpty},
    {"first_click_at", &SentEntry::FirstClickAt, Written::UnlessEmpty},
    {"batch", &SentEntry::Batch, Written::UnlessEmpty},
    {"source", &SentEntry::Source, Written::UnlessEmpty},
};

constexpr RecordShape kSentShape{.list = true,
                                 .listName = "the list of sent entries",
                                 .recordName = "a sent entry",
                                 .numbered = true};

}  // namespace

Result<UniqueFd> lockSentLog(const std::string& logPath) {
  // The lock has a file of its own because the log is replaced by rename: a lock on the old log's
  // inode would not hold off a writer that opens the new one.
  const std::string path = logPath + ".lock";
  if (auto status = makeDirs(dirName(path), 0700); !status) return fail(status.error());
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  // Waits without a time limit for the holder to finish. A signal can interrupt the wait, which is
  // then simply taken up again.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(Error::fromErrno("lock " + path, errno));
  }
  return fd;
}

Status decodeSentEntries(const std::string& text, const std::function<void(SentEntry&)>& visit) {
  return decodeRecords<SentEntry>(text, kSentFields, kSentShape, visit);
}

Result<std::vector<SentEntry>> loadSentLog(const Environment& env) {
  std::vector<SentEntry> entries;
  // The visitor gets each entry by mutable reference and may move it out, which spares a copy of
  // the bodies. After an error the entries gathered so far are dropped.
  auto status =
      forEachSentEntry(env.sentLog, [&](SentEntry& entry) { entries.push_back(std::move(entry)); });
  if (!status) return fail(status.error());
  return entries;
}

Status forEachSentEntry(const std::string& path, const std::function<void(SentEntry&)>& visit) {
  auto history = readSentHistory(path);
  if (!history) return fail(history.error());
  return forEachEntryOf(*history, visit);
}

Result<std::vector<SentEntry>> decodeSentLog(std::string_view text) {
  std::vector<SentEntry> entries;
  std::string padded;
  // A view says nothing of the memory behind it, so the text is copied into a string with the
  // padding reserved up front.
  padded.reserve(text.size() + jsonReadPadding());
  padded.append(text);
  auto status =
      decodeSentEntries(padded, [&](SentEntry& entry) { entries.push_back(std::move(entry)); });
  if (!status) return fail(status.error());
  return entries;
}

Status appendSentLog(const Environment& env, SentEntry entry) {
  return appendSentLines(env, journalLine(entry), Durability::Synced);
}

Status foldSentJournal(const Environment& env) {
  // The caller must not hold this lock already: it is opened anew here, and flock would wait for
  // the caller's own descriptor forever. The same goes for saveSentLog.
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return fail(lock.error());
  return foldLocked(env);
}

Status saveSentLog(const Environment& env, const std::vector<SentEntry>& entries) {
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return fail(lock.error());
  if (auto made = makeDirs(dirName(env.sentLog), 0700); !made) return made;
  // The log is replaced first, so a failure here leaves the digest and the journal untouched. An
  // error from the later steps comes when the new log is already in place.
  if (auto written =
          writeFileAtomic(env.sentLog, encodeSentEntries(entries, JsonStyle::Indented), 0600);
      !written) {
    return written;
  }
  // A digest is of one log; this one may even have the old one's inode.
  if (::unlink(digestPath(env.sentLog).c_str()) != 0 && errno != ENOENT) {
    return fail(Error::fromErrno("remove " + digestPath(env.sentLog), errno));
  }
  // The old journal's changes belong to the history being replaced; left there, they would be read
  // on top of `entries`.
  return writeFileAtomic(journalPath(env.sentLog), "", 0600);
}

void writeSentEntry(JsonWriter& writer, const SentEntry& entry) {
  writeRecord<SentEntry>(writer, entry, kSentFields);
}

std::string encodeSentEntries(const std::vector<SentEntry>& entries, JsonStyle style) {
  JsonWriter writer(style);
  // Reserving close to the final size spares copies of a large log as it grows.
  size_t estimate = 2;
  for (const auto& e : entries) {
    estimate += 400 + e.Subject.size() + e.Body.size() + e.Error.size() + e.WebhookURL.size();
    for (const auto& text : e.To) estimate += text.size() + 16;
    for (const auto& text : e.Cc) estimate += text.size() + 16;
    estimate += e.ReplyTo.size();
    if (e.Files) {
      for (const auto& text : *e.Files) estimate += text.size() + 16;
    }
  }
  // One entry with a 20-byte recipient, a 30-byte subject, a 500-byte body and nothing else
  // counted gives 2 + 400 + 530 + 36 = 968, and an eighth more reserves 1089. The figure need not
  // be exact, since the string still grows when it is too low.
  writer.text().reserve(estimate + estimate / 8);
  writer.beginArray();
  for (const auto& entry : entries) writeSentEntry(writer, entry);
  writer.endArray();
  return std::move(writer.text());
}

}  // namespace postwick
