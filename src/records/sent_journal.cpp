/*
 * Turns changes into journal lines, writes them at the end of the file, and reads them back sorted
 * into records, events and damaged lines. The line end marks a line as whole: parseJournal stops
 * at the last one, and appendJournalLocked moves whatever follows it to the damaged file before
 * writing. appendJournalLocked takes no lock itself, and cutting the file back after a failed
 * write relies on its caller's. SentJournal encodes single changes and paces the folding.
 */
#include "records/sent_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_record.h"
#include "records/sent_history.h"

namespace postwick {
namespace {

// Splits `text` from `from` into its complete lines, each with its line end.
std::vector<std::string_view> completeLines(std::string_view text, std::size_t from) {
  // The views point into `text`, which must outlive them. A piece without a line end is left out:
  // "a\nb" from 0 gives one line, "a\n".
  std::vector<std::string_view> lines;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(from, end + 1 - from));
    from = end + 1;
  }
  return lines;
}

// The lines as one JSON array, for one parse of them all.
std::string asArray(const std::vector<std::string_view>& lines) {
  // Each line brings its line end into the count but not into the array, which makes room for the
  // commas. Two lines of 10 bytes reserve 22 plus the padding and fill 21: two brackets, 18 bytes
  // of text and a comma.
  std::size_t size = 2;
  for (std::string_view line : lines) size += line.size();
  std::string text;
  text.reserve(size + jsonReadPadding());
  text += '[';
  for (std::string_view line : lines) {
    if (text.size() > 1) text += ',';
    text.append(line.substr(0, line.size() - 1));
  }
  text += ']';
  return text;
}

// Decodes each line of one kind with `decode`, in one parse when they are all
// sound, else one by one so that a damaged line costs only itself.
template <typename Item>
void decodeLines(
    const std::vector<std::string_view>& lines,
    const std::function<Status(const std::string&, const std::function<void(Item&)>&)>& decode,
    std::vector<Item>& items, std::vector<std::string>& damaged) {
  if (lines.empty()) return;
  // Items are collected apart first, as `decode` may hand over some before it fails, and the
  // second pass would then add them again.
  std::vector<Item> all;
  if (decode(asArray(lines), [&](Item& item) { all.push_back(std::move(item)); })) {
    // A line holding two objects with a comma between them parses well inside the joined array but
    // yields one item too many. The count exposes it, and the pass line by line finds which line
    // it was.
    if (all.size() == lines.size()) {
      for (Item& item : all) items.push_back(std::move(item));
      return;
    }
  }
  for (std::string_view line : lines) {
    std::vector<Item> one;
    if (decode(asArray({line}), [&](Item& item) { one.push_back(std::move(item)); }) &&
        one.size() == 1) {
      items.push_back(std::move(one.front()));
    } else {
      damaged.emplace_back(line);
    }
  }
}

// The size of the journal `fd` after cutting off a last line without its line
// end (its writer was killed), which goes to the damaged lines first. The
// caller holds the lock.
Result<off_t> setAsideTornTail(int fd, const std::string& logPath, const Warn& warn) {
  const std::string path = journalPath(logPath);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::fromErrno("stat " + path, errno));
  if (st.st_size == 0) return off_t{0};
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) != 1) {
    return fail(Error::fromErrno("read " + path, errno));
  }
  if (last == '\n') return st.st_size;
  auto text = readFile(path);
  if (!text) return fail(text.error());
  // With "ab\ncd" the last line end is at 2, so 3 bytes are kept and "cd" is torn off. Without any
  // line end nothing is kept. The added line end keeps the damaged file in whole lines.
  const std::size_t end = text->rfind('\n');
  const off_t keep = end == std::string::npos ? 0 : static_cast<off_t>(end + 1);
  std::string torn = text->substr(static_cast<std::size_t>(keep));
  torn += '\n';
  // The torn text is synced to the damaged file before the journal is cut, so a failure in between
  // leaves it in the journal, to be set aside again, and never loses it.
  if (auto kept = setAsideJournalText(logPath, torn, warn); !kept) return fail(kept.error());
  if (::ftruncate(fd, keep) != 0) return fail(Error::fromErrno("truncate " + path, errno));
  return keep;
}

}  // namespace

std::string journalPath(const std::string& logPath) {
  return logPath + ".journal";
}

std::string damagedJournalPath(const std::string& logPath) {
  return logPath + ".journal.damaged";
}

JournalLines parseJournal(std::string_view text, std::size_t from) {
  JournalLines out;
  std::vector<std::string_view> records;
  std::vector<std::string_view> events;
  for (std::string_view line : completeLines(text, from)) {
    (isEventLine(line) ? events : records).push_back(line);
    // An offset into the whole of `text`, not from `from`: "a\nb\nc" read from 2 gives 4. When no
    // complete line follows, it stays at `from`, so a later read can start there.
    out.complete = static_cast<std::size_t>(line.end() - text.begin());
  }
  if (out.complete == 0) out.complete = from;
  decodeLines<SentEntry>(records, decodeSentEntries, out.records, out.damaged);
  decodeLines<SentEvent>(events, decodeSentEvents, out.events, out.damaged);
  return out;
}

std::string journalLine(const SentEntry& entry) {
  JsonWriter writer(JsonStyle::Compact);
  writeSentEntry(writer, entry);
  std::string line = std::move(writer.text());
  line += '\n';
  return line;
}

std::string journalLine(const SentEvent& event) {
  return encodeSentEvent(event) + '\n';
}

Result<off_t> appendJournalLocked(const std::string& logPath, std::string_view lines, bool sync,
                                  const Warn& warn) {
  const std::string path = journalPath(logPath);
  if (auto made = makeDirs(dirName(path), 0700); !made) return fail(made.error());
  // Opened for reading too, because setAsideTornTail reads the last byte through this descriptor.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  auto size = setAsideTornTail(fd.get(), logPath, warn);
  if (!size) return fail(size.error());
  if (auto written = writeAll(fd.get(), lines, "write " + path); !written) {
    // A part of a line would join the next record's line.
    (void)::ftruncate(fd.get(), *size);
    return fail(written.error());
  }
  if (sync && ::fdatasync(fd.get()) != 0) {
    // Kept before ftruncate, which may overwrite errno.
    const int err = errno;
    (void)::ftruncate(fd.get(), *size);
    return fail(Error::fromErrno("sync " + path, err));
  }
  return *size + static_cast<off_t>(lines.size());
}

Status setAsideJournalText(const std::string& logPath, std::string_view text, const Warn& warn) {
  if (text.empty()) return {};
  const std::string path = damagedJournalPath(logPath);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  if (auto written = writeAll(fd.get(), text, "write " + path); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(Error::fromErrno("sync " + path, errno));
  // Lines are counted by their line ends, so `text` has to end with one for its last line to
  // count.
  std::size_t count = 0;
  for (char c : text) count += c == '\n' ? 1 : 0;
  if (warn) {
    warn(fmt::format("Warning: {} damaged {} of {} skipped and kept in {}", count,
                     count == 1 ? "line" : "lines", journalPath(logPath), path));
  }
  return {};
}

Status SentJournal::append(const SentEntry& entry) {
  return appendLine(journalLine(entry));
}

Status SentJournal::append(const SentEvent& event) {
  return appendLine(journalLine(event));
}

Status SentJournal::appendLine(const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  // The time moves on whenever a fold is permitted, whether or not one was due. Counted from
  // construction, appends at 0.4, 1.2, 1.9 and 2.3 seconds may fold at 1.2 and 2.3 only.
  const bool mayFold = now - lastFold_ >= kBatchFoldSpacing;
  if (mayFold) lastFold_ = now;
  return appendSentLines(env_, line, Durability::Written,
                         mayFold ? FoldAfter::WhenDue : FoldAfter::Never);
}

Status SentJournal::fold() {
  return foldSentJournal(env_);
}

}  // namespace postwick
