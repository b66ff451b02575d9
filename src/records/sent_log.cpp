#include "records/sent_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "base/files.h"
#include "base/huge_pages.h"
#include "base/json_record.h"
#include "records/sent_journal.h"

namespace postwick {
namespace {

constexpr JsonField<SentEntry> kSentFields[] = {
    {"to", &SentEntry::To},
    {"subject", &SentEntry::Subject},
    {"body", &SentEntry::Body},
    {"files", &SentEntry::Files},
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
    {"unique_opens", &SentEntry::UniqueOpens, Written::UnlessEmpty},
    {"batch", &SentEntry::Batch, Written::UnlessEmpty},
};

constexpr RecordShape kSentShape{.list = true,
                                 .listName = "the list of sent entries",
                                 .recordName = "a sent entry",
                                 .numbered = true};

// Decodes the log's text and hands each entry to `visit`, in file order. Entries
// go one at a time, so a caller that streams them on needs no memory for all.
Status forEachEntry(const std::string& text, const std::function<void(SentEntry&)>& visit) {
  return decodeRecords<SentEntry>(text, kSentFields, kSentShape, visit);
}

}  // namespace

Result<UniqueFd> lockSentLog(const std::string& logPath) {
  const std::string path = logPath + ".lock";
  if (auto status = makeDirs(dirName(path), 0700); !status) return fail(status.error());
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(Error::fromErrno("lock " + path, errno));
  }
  return fd;
}

namespace {

// Writes the log; the caller holds the lock.
Status writeSentLog(const std::string& path, std::string_view text) {
  if (auto status = makeDirs(dirName(path), 0700); !status) return status;
  return writeFileAtomic(path, text, 0600);
}

// The log's text with room for the parser's padding; nullopt when there is no log.
Result<std::optional<std::string>> readLog(const std::string& path) {
  auto text = readFile(path, jsonReadPadding());
  if (!text) {
    if (isNotFound(text.error())) return std::nullopt;
    return fail(text.error());
  }
  return std::move(*text);
}

// Empties the journal once its records are in the log; the caller holds the lock.
Status emptyJournal(const std::string& logPath) {
  const std::string path = journalPath(logPath);
  if (::truncate(path.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(Error::fromErrno("truncate " + path, errno));
  }
  return {};
}

// The tokens of `journal` that `entries` (the log's, as they stream) hold
// already: a fold was cut off after the log took those records.
class FoldedTokens {
 public:
  explicit FoldedTokens(const std::vector<SentEntry>& journal) {
    for (const SentEntry& entry : journal) {
      if (!entry.TrackingToken.empty()) journal_.insert(entry.TrackingToken);
    }
  }
  void see(const SentEntry& entry) {
    if (!journal_.empty() && journal_.contains(entry.TrackingToken)) {
      folded_.insert(entry.TrackingToken);
    }
  }
  bool folded(const SentEntry& entry) const { return folded_.contains(entry.TrackingToken); }

 private:
  std::unordered_set<std::string> journal_;
  std::unordered_set<std::string> folded_;
};

struct CycleResult {
  bool changed = false;
  Status written;  // the write's outcome when `changed`
};

// One locked read-change-write cycle. The log streams from its old text to the
// new one entry by entry, so a large log costs little more memory than its two
// texts: each entry, the journal's after the log's, passes through `change`
// (true when it changed it), then `extra`, when given, is added at the end.
// Nothing is written unless an entry changed, the journal held records or one
// is added; once written, the journal is emptied. The error is a failure to
// load the log or the journal, which leaves both untouched.
Result<CycleResult> runCycle(const std::string& path,
                             const std::function<bool(SentEntry&)>& change,
                             const SentEntry* extra) {
  auto lock = lockSentLog(path);
  if (!lock) return fail(lock.error());
  auto text = readLog(path);
  if (!text) return fail(text.error());
  auto journal = readJournal(path);
  if (!journal) return fail(journal.error());
  FoldedTokens folded(*journal);

  CycleResult result;
  result.changed = extra != nullptr || !journal->empty();
  JsonWriter writer(JsonStyle::Indented);
  // The new text is about as long as the old one: one allocation holds it.
  writer.text().reserve((*text ? (*text)->size() : 0) + 64 * 1024);
  adviseHugePages(writer.text().data(), writer.text().capacity());
  writer.beginArray();
  if (*text) {
    auto status = forEachEntry(**text, [&](SentEntry& entry) {
      folded.see(entry);
      if (change(entry)) result.changed = true;
      writeSentEntry(writer, entry);
    });
    if (!status) return fail(status.error().wrap("parsing " + path));
  }
  for (SentEntry& entry : *journal) {
    if (folded.folded(entry)) continue;
    change(entry);
    writeSentEntry(writer, entry);
  }
  if (!result.changed) return result;
  if (extra != nullptr) writeSentEntry(writer, *extra);
  writer.endArray();
  result.written = writeSentLog(path, writer.text());
  if (result.written && !journal->empty()) result.written = emptyJournal(path);
  return result;
}

}  // namespace

Result<std::vector<SentEntry>> loadSentLog(const Environment& env) {
  const std::string& path = env.sentLog;
  // The journal before the log: a fold between the two reads puts the
  // journal's records into the log, where they are found, not lost.
  auto journal = readJournal(path);
  if (!journal) return fail(journal.error());
  auto text = readLog(path);
  if (!text) return fail(text.error());
  FoldedTokens folded(*journal);
  std::vector<SentEntry> entries;
  if (*text) {
    auto status = forEachEntry(**text, [&](SentEntry& entry) {
      folded.see(entry);
      entries.push_back(std::move(entry));
    });
    if (!status) return fail(status.error().wrap("parsing " + path));
  }
  for (SentEntry& entry : *journal) {
    if (!folded.folded(entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<SentEntry>> decodeSentLog(std::string_view text) {
  std::vector<SentEntry> entries;
  auto status = forEachEntry(std::string(text),
                             [&](SentEntry& entry) { entries.push_back(std::move(entry)); });
  if (!status) return fail(status.error());
  return entries;
}

Result<bool> updateSentLog(const Environment& env,
                           const std::function<bool(SentEntry&)>& change) {
  auto result = runCycle(env.sentLog, change, nullptr);
  if (!result) return fail(result.error());
  return result->changed;
}

Status appendSentLog(const Environment& env, SentEntry entry) {
  auto result = runCycle(env.sentLog, [](SentEntry&) { return false; }, &entry);
  if (!result) return fail(result.error());
  return result->written;
}

Status saveSentLog(const Environment& env, const std::vector<SentEntry>& entries) {
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return fail(lock.error());
  if (auto written = writeSentLog(env.sentLog, encodeSentEntries(entries, JsonStyle::Indented));
      !written) {
    return written;
  }
  return emptyJournal(env.sentLog);
}

Status foldSentJournal(const std::string& logPath) {
  auto result = runCycle(logPath, [](SentEntry&) { return false; }, nullptr);
  if (!result) return fail(result.error());
  return result->written;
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
    if (e.Files) {
      for (const auto& text : *e.Files) estimate += text.size() + 16;
    }
  }
  writer.text().reserve(estimate + estimate / 8);
  writer.beginArray();
  for (const auto& entry : entries) writeSentEntry(writer, entry);
  writer.endArray();
  return std::move(writer.text());
}

}  // namespace postwick
