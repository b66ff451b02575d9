#include "records/sent_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "base/huge_pages.h"
#include "base/json_record.h"
#include "base/test_limits.h"
#include "records/suppression.h"

namespace postwick {
namespace {

// Readers give up on a log that is replaced this many times while they read.
constexpr int kReadAttempts = 100;

// The stamp of the file `path` names now; not existing for a missing file.
Result<LogStamp> currentStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LogStamp{};
    return fail(Error::fromErrno("stat " + path, errno));
  }
  return stampOf(st);
}

// One attempt at a consistent reading; nullopt when the log was replaced
// while it was read.
Result<std::optional<SentHistory>> readOnce(const std::string& path) {
  SentHistory history;
  history.path = path;
  auto log = openForReading(path);
  if (log) {
    history.stamp = stampOf(log->status);
    history.log = std::move(*log);
  } else if (!isNotFound(log.error())) {
    return fail(log.error());
  }
  // A digest that cannot be read or parsed is no digest: it is made again.
  std::optional<std::string> digestText;
  if (auto text = readFile(digestPath(path), jsonReadPadding())) digestText = std::move(*text);
  const std::string journal = journalPath(path);
  if (auto opened = openForReading(journal)) {
    auto text = readOpened(*opened, journal);
    if (!text) return fail(text.error());
    history.journalText = std::move(*text);
    history.journalStamp = stampOf(opened->status);
  } else if (!isNotFound(opened.error())) {
    return fail(opened.error());
  }
  auto now = currentStamp(path);
  if (!now) return fail(now.error());
  if (*now != history.stamp) return std::optional<SentHistory>();

  if (digestText) {
    if (auto digest = decodeDigest(*digestText); digest && digest->log == history.stamp) {
      history.digest = std::move(*digest);
    }
  }
  if (history.digest && history.journalStamp.exists &&
      history.digest->journalDevice == history.journalStamp.device &&
      history.digest->journalInode == history.journalStamp.inode) {
    const auto held =
        static_cast<std::size_t>(std::max<std::int64_t>(0, history.digest->foldedBytes));
    if (held <= history.journalText.size() &&
        (held == 0 || history.journalText[held - 1] == '\n')) {
      history.folded = held;
    }
  }
  history.journal = parseJournal(history.journalText, history.folded);
  return std::optional<SentHistory>(std::move(history));
}

// The text that a fold keeps aside: the damaged lines and a torn last line.
std::string damagedText(const SentHistory& history) {
  std::string text;
  for (const std::string& line : history.journal.damaged) text += line;
  if (history.journal.complete < history.journalText.size()) {
    text.append(history.journalText, history.journal.complete);
    text += '\n';
  }
  return text;
}

// Keeps a digest made by a reader, unless the log changed meanwhile or a fold
// wrote one.
void keepDigest(const std::string& path, SentLogDigest digest) {
  auto lock = lockSentLog(path);
  if (!lock) return;
  auto stamp = currentStamp(path);
  if (!stamp || *stamp != digest.log) return;
  if (auto text = readFile(digestPath(path), jsonReadPadding())) {
    if (auto kept = decodeDigest(*text); kept && kept->log == digest.log) return;
  }
  digest.journalDevice = digest.journalInode = digest.foldedBytes = 0;
  (void)writeFileAtomic(digestPath(path), encodeDigest(digest), 0600);
}

}  // namespace

bool foldDue(std::int64_t logSize, std::int64_t journalSize) {
  return journalSize > 0 &&
         (logSize < kFoldAtOnceBelow || journalSize > logSize / kJournalShareDivisor);
}

Result<SentHistory> readSentHistory(const std::string& path) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    auto history = readOnce(path);
    if (!history) return fail(history.error());
    if (*history) return std::move(**history);
  }
  return fail("reading " + path + ": the file kept changing while it was read");
}

std::vector<Suppression> pendingSuppressions(const SentHistory& history) {
  std::vector<Suppression> list;
  for (const SentEvent& event : history.journal.events) {
    if (event.Address.empty()) continue;
    list.push_back({event.Address,
                    std::string(event.Event == kEventBounce ? kBounced : kUnsubscribed),
                    event.Time});
  }
  return list;
}

Status forEachLogEntry(const SentHistory& history, const std::function<void(SentEntry&)>& visit) {
  if (!history.log) return {};
  auto text = readOpened(*history.log, history.path, jsonReadPadding());
  if (!text) return fail(text.error());
  if (auto status = decodeSentEntries(*text, visit); !status) {
    return fail(status.error().wrap("parsing " + history.path));
  }
  return {};
}

Status forEachEntryOf(const SentHistory& history, const std::function<void(SentEntry&)>& visit) {
  // The events of each token, in order, for the first record that carries it.
  std::unordered_map<std::string_view, std::vector<const SentEvent*>> pending;
  for (const SentEvent& event : history.journal.events) pending[event.Token].push_back(&event);
  auto deliver = [&](SentEntry& entry) {
    if (!pending.empty()) {
      if (auto found = pending.find(entry.TrackingToken); found != pending.end()) {
        for (const SentEvent* event : found->second) applySentEvent(entry, *event);
        pending.erase(found);
      }
    }
    visit(entry);
  };
  if (auto status = forEachLogEntry(history, deliver); !status) return status;
  for (SentEntry entry : history.journal.records) deliver(entry);
  return {};
}

Result<SentLogView> viewSentLog(const Environment& env, const SentHistory& history) {
  SentLogDigest digest;
  if (history.digest) {
    digest = *history.digest;
  } else if (history.log) {
    DigestBuilder builder(env.now());
    auto status =
        forEachLogEntry(history, [&](SentEntry& entry) { builder.add(std::move(entry)); });
    if (!status) return fail(status.error());
    digest = builder.take();
    digest.log = history.stamp;
    keepDigest(history.path, digest);
  }
  SentLogView view;
  view.count = digest.count + history.journal.records.size();
  view.totals = digest.totals;
  view.recent = std::move(digest.recent);
  view.latest = std::move(digest.latest);
  for (const SentEntry& entry : history.journal.records) {
    countEntry(view.totals, entry);
    view.recent.push_back(entry.Timestamp);
    view.latest.push_back(entry);
  }
  for (const SentEvent& event : history.journal.events) countEvent(view.totals, event);
  if (view.latest.size() > kDigestLatest) {
    view.latest.erase(view.latest.begin(),
                      view.latest.end() - static_cast<std::ptrdiff_t>(kDigestLatest));
  }
  for (const SentEvent& event : history.journal.events) {
    for (SentEntry& entry : view.latest) {
      if (entry.TrackingToken == event.Token) {
        applySentEvent(entry, event);
        break;
      }
    }
  }
  return view;
}

Result<SentLogView> viewSentLog(const Environment& env) {
  auto history = readSentHistory(env.sentLog);
  if (!history) return fail(history.error());
  return viewSentLog(env, *history);
}

Status appendSentLines(const Environment& env, std::string_view lines, Durability durability,
                       FoldAfter fold) {
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return fail(lock.error());
  return appendSentLinesLocked(env, lines, durability, fold);
}

Status appendSentLinesLocked(const Environment& env, std::string_view lines, Durability durability,
                             FoldAfter fold) {
  testCrashPoint(env, "append-before");
  auto size = appendJournalLocked(env.sentLog, lines, durability == Durability::Synced, env.warn);
  if (!size) return fail(size.error());
  testCrashPoint(env, "append-after");
  if (fold == FoldAfter::Never) return {};
  auto log = currentStamp(env.sentLog);
  if (log && foldDue(log->size, *size)) {
    if (auto folded = foldLocked(env); !folded && env.warn) {
      env.warn("Warning: the sent log's journal was not folded into it: " +
               folded.error().message());
    }
  }
  return {};
}

Status foldLocked(const Environment& env) {
  const std::string& path = env.sentLog;
  auto history = readSentHistory(path);
  if (!history) return fail(history.error());
  if (history->folded > 0) {
    // A fold was cut off after the log took these bytes: drop them first, so
    // that the digest written below, which names another log, cannot leave
    // them to be counted again.
    if (auto cut =
            writeFileAtomic(journalPath(path), history->journalText.substr(history->folded), 0600);
        !cut) {
      return cut;
    }
    history = readSentHistory(path);
    if (!history) return fail(history.error());
  }
  const std::string damaged = damagedText(*history);
  const bool changes = !history->journal.records.empty() || !history->journal.events.empty();
  if (!changes && damaged.empty()) return {};
  if (auto kept = setAsideJournalText(path, damaged, env.warn); !kept) return kept;
  // Even with only damaged lines the log and digest are written anew: the
  // journal is replaced below, and a digest naming the old one could name the
  // new one too once its inode is reused.
  if (auto suppressions = pendingSuppressions(*history); !suppressions.empty()) {
    if (auto added = addSuppressions(joinPath({dirName(path), "suppressed.json"}), suppressions);
        !added) {
      return fail(added.error());
    }
  }
  // The log streams from its old text to the new one record by record. The
  // new text is about as long as the old one and the journal: one
  // allocation holds it.
  JsonWriter writer(JsonStyle::Indented);
  writer.text().reserve(static_cast<std::size_t>(history->stamp.size) +
                        history->journalText.size() + 64 * 1024);
  adviseHugePages(writer.text().data(), writer.text().capacity());
  DigestBuilder builder(env.now());
  writer.beginArray();
  auto status = forEachEntryOf(*history, [&](SentEntry& entry) {
    writeSentEntry(writer, entry);
    builder.add(std::move(entry));
  });
  if (!status) return status;
  writer.endArray();
  if (auto made = makeDirs(dirName(path), 0700); !made) return made;
  auto prepared = prepareFileAtomic(path, writer.text(), 0600);
  if (!prepared) return fail(prepared.error());
  testCrashPoint(env, "fold-written");
  SentLogDigest digest = builder.take();
  digest.log = stampOf(prepared->status);
  digest.journalDevice = history->journalStamp.device;
  digest.journalInode = history->journalStamp.inode;
  // Up to the last line end: a torn last line is no line a reader counts.
  digest.foldedBytes = static_cast<std::int64_t>(history->journal.complete);
  if (auto kept = writeFileAtomic(digestPath(path), encodeDigest(digest), 0600); !kept) {
    return kept;
  }
  testCrashPoint(env, "fold-digest");
  if (auto placed = commitFileAtomic(*prepared); !placed) return placed;
  testCrashPoint(env, "fold-renamed");
  return writeFileAtomic(journalPath(path), "", 0600);
}

}  // namespace postwick
