/*
 * Remembers the ids of reports that already took effect, in a text file with one id per row and in
 * a set loaded from it. open takes the lock before it reads the file, so that two writing runs do
 * not work from the same old state; contains asks the set, and add extends both.
 */
#include "bounces/seen_reports.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "base/strings.h"

namespace postwick {
namespace {

// A line break inside an id would split it into two rows. contains and add both use this form, so
// "a\nb" is stored and found as "a b".
std::string oneLine(std::string_view id) {
  std::string line(id);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

}  // namespace

Result<SeenReports> SeenReports::open(const Environment& env, bool readOnly) {
  std::string path = joinPath({env.stateDir, "bounce_reports"});
  UniqueFd lock;
  // A read-only open creates nothing and does not wait for a running writer.
  if (!readOnly) {
    if (auto made = makeDirs(env.stateDir, 0700); !made) return fail(made.error());
    const std::string lockPath = path + ".lock";
    lock = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return fail(Error::fromErrno("open " + lockPath, errno));
    // flock blocks until the lock is free; a signal can interrupt the wait, which then starts
    // again.
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(Error::fromErrno("lock " + lockPath, errno));
    }
  }
  SeenReports seen(std::move(lock), path);
  auto text = readFile(path);
  if (!text) {
    if (!isNotFound(text.error())) return fail(text.error());
    return seen;
  }
  for (const std::string& line : split(*text, '\n')) {
    if (!line.empty()) seen.ids_.insert(line);
  }
  return seen;
}

bool SeenReports::contains(std::string_view id) const {
  return ids_.contains(oneLine(id));
}

Status SeenReports::add(std::string_view id) {
  std::string line = oneLine(id);
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path_, errno));
  // The file comes first: if the write fails, the set does not claim an id that was not stored.
  if (auto written = writeAll(fd.get(), line + "\n", path_); !written) return written;
  ids_.insert(std::move(line));
  return {};
}

}  // namespace postwick
