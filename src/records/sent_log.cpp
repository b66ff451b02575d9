#include "records/sent_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    {"cc", &SentEntry::Cc, Written::UnlessEmpty},
    {"reply_to", &SentEntry::ReplyTo, Written::UnlessEmpty},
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
    {"links", &SentEntry::Links, Written::UnlessEmpty},
    {"click_count", &SentEntry::ClickCount, Written::UnlessEmpty},
    {"first_click_at", &SentEntry::FirstClickAt, Written::UnlessEmpty},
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

// The journal's records that the log, as its entries stream by, holds
// already: a fold was cut off after the log took them.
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

// Hands the log's entries, then the journal's that the log does not hold, to `visit`.
Status visitLogThenJournal(const std::string& path, const std::optional<std::string>& log,
                           std::vector<SentEntry>& journal,
                           const std::function<void(SentEntry&)>& visit) {
  FoldedTokens folded(journal);
  if (log) {
    auto status = forEachEntry(*log, [&](SentEntry& entry) {
      folded.see(entry);
      visit(entry);
    });
    if (!status) return fail(status.error().wrap("parsing " + path));
  }
  for (SentEntry& entry : journal) {
    if (!folded.folded(entry)) visit(entry);
  }
  return {};
}

}  // namespace

Result<SentLogCycle> changeSentLog(const std::string& path, std::span<SentLogChange> changes) {
  auto lock = lockSentLog(path);
  if (!lock) return fail(lock.error());
  auto text = readLog(path);
  if (!text) return fail(text.error());
  auto journal = readJournal(path);
  if (!journal) return fail(journal.error());

  SentLogCycle cycle;
  cycle.changed.assign(changes.size(), false);
  // The updates from `first` on, in order.
  auto pass = [&](SentEntry& entry, size_t first) {
    for (size_t i = first; i < changes.size(); ++i) {
      if (changes[i].update && changes[i].update(entry)) cycle.changed[i] = true;
    }
  };
  // The log streams from its old text to the new one entry by entry, so a large
  // log costs little more memory than its two texts. The new text is about as
  // long as the old one: one allocation holds it.
  JsonWriter writer(JsonStyle::Indented);
  writer.text().reserve((*text ? (*text)->size() : 0) + 64 * 1024);
  adviseHugePages(writer.text().data(), writer.text().capacity());
  writer.beginArray();
  auto status = visitLogThenJournal(path, *text, *journal, [&](SentEntry& entry) {
    pass(entry, 0);
    writeSentEntry(writer, entry);
  });
  if (!status) return fail(status.error());
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].add) continue;
    cycle.changed[i] = true;
    pass(*changes[i].add, i + 1);
    writeSentEntry(writer, *changes[i].add);
  }
  if (journal->empty() &&
      std::find(cycle.changed.begin(), cycle.changed.end(), true) == cycle.changed.end()) {
    return cycle;
  }
  writer.endArray();
  cycle.written = writeSentLog(path, writer.text());
  if (cycle.written && !journal->empty()) cycle.written = emptyJournal(path);
  return cycle;
}

Result<std::vector<SentEntry>> loadSentLog(const Environment& env) {
  std::vector<SentEntry> entries;
  auto status =
      forEachSentEntry(env.sentLog, [&](SentEntry& entry) { entries.push_back(std::move(entry)); });
  if (!status) return fail(status.error());
  return entries;
}

std::vector<std::string> sentLogFiles(const std::string& path) {
  return {journalPath(path), path};
}

Status forEachSentEntry(const std::string& path, const std::function<void(SentEntry&)>& visit) {
  std::vector<std::optional<std::string>> texts;
  for (const std::string& file : sentLogFiles(path)) {
    auto text = readLog(file);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  return forEachSentEntryIn(path, texts, visit);
}

Status forEachSentEntryIn(const std::string& path,
                          const std::vector<std::optional<std::string>>& texts,
                          const std::function<void(SentEntry&)>& visit) {
  std::vector<SentEntry> journal;
  if (texts.at(0)) {
    auto decoded = decodeJournal(journalPath(path), *texts[0]);
    if (!decoded) return fail(decoded.error());
    journal = std::move(*decoded);
  }
  return visitLogThenJournal(path, texts.at(1), journal, visit);
}

Result<std::vector<SentEntry>> decodeSentLog(std::string_view text) {
  std::vector<SentEntry> entries;
  auto status = forEachEntry(std::string(text),
                             [&](SentEntry& entry) { entries.push_back(std::move(entry)); });
  if (!status) return fail(status.error());
  return entries;
}

Result<bool> updateSentLog(const Environment& env, const std::function<bool(SentEntry&)>& change) {
  SentLogChange one{.update = change, .add = std::nullopt};
  auto cycle = changeSentLog(env.sentLog, std::span(&one, 1));
  if (!cycle) return fail(cycle.error());
  return cycle->changed[0];
}

Status appendSentLog(const Environment& env, SentEntry entry) {
  SentLogChange one{.update = nullptr, .add = std::move(entry)};
  auto cycle = changeSentLog(env.sentLog, std::span(&one, 1));
  if (!cycle) return fail(cycle.error());
  return cycle->written;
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
  auto cycle = changeSentLog(logPath, {});
  if (!cycle) return fail(cycle.error());
  return cycle->written;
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
  writer.text().reserve(estimate + estimate / 8);
  writer.beginArray();
  for (const auto& entry : entries) writeSentEntry(writer, entry);
  writer.endArray();
  return std::move(writer.text());
}

}  // namespace postwick
