#include "records/sent_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json.h"

namespace postwick {
namespace {

// Cuts off a last line that has no line end (its writer was killed), so that
// the next record starts a line of its own, and gives the journal's size
// after it. The caller holds the lock.
Result<off_t> cutTornTail(int fd, const std::string& path) {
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
  const std::size_t end = text->rfind('\n');
  const off_t keep = end == std::string::npos ? 0 : static_cast<off_t>(end + 1);
  if (::ftruncate(fd, keep) != 0) return fail(Error::fromErrno("truncate " + path, errno));
  return keep;
}

}  // namespace

std::string journalPath(const std::string& logPath) {
  return logPath + ".journal";
}

Result<std::vector<SentEntry>> readJournal(const std::string& logPath) {
  const std::string path = journalPath(logPath);
  auto text = readFile(path);
  if (!text) {
    if (isNotFound(text.error())) return std::vector<SentEntry>();
    return fail(text.error());
  }
  return decodeJournal(path, std::move(*text));
}

Result<std::vector<SentEntry>> decodeJournal(const std::string& path, std::string text) {
  // The complete lines, as one array: a line break is never inside a record,
  // whose strings hold theirs escaped.
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return std::vector<SentEntry>();
  text.resize(end);
  for (char& c : text) {
    if (c == '\n') c = ',';
  }
  auto entries = decodeSentLog("[" + text + "]");
  if (!entries) return fail(entries.error().wrap("parsing " + path));
  return entries;
}

Status appendJournal(const std::string& logPath, const SentEntry& entry) {
  JsonWriter writer(JsonStyle::Compact);
  writeSentEntry(writer, entry);
  std::string line = std::move(writer.text());
  line += '\n';

  auto lock = lockSentLog(logPath);
  if (!lock) return fail(lock.error());
  const std::string path = journalPath(logPath);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  auto size = cutTornTail(fd.get(), path);
  if (!size) return fail(size.error());
  if (auto written = writeAll(fd.get(), line, "write " + path); !written) {
    // A part of a line would join the next record's line.
    (void)::ftruncate(fd.get(), *size);
    return written;
  }
  return {};
}

}  // namespace postwick
