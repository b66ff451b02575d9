// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace postwick {

// Joins path elements with "/", dropping empty elements (so an empty HOME gives
// a relative path).
std::string joinPath(const std::vector<std::string_view>& elements);

// The folder part of `path` ("." when it has none).
std::string dirName(std::string_view path);

// The last element of `path`, as a shell's basename prints it ("/" for "/",
// "." for an empty path).
std::string baseName(std::string_view path);

// Reads the whole file. A missing file (or missing folder on its path) gives an
// error for which isNotFound() is true. The result's capacity holds at least
// `spareCapacity` bytes beyond its size (parsers that read past the end want it).
Result<std::string> readFile(const std::string& path, size_t spareCapacity = 0);

// Creates `path` and every missing parent with `mode` (before the umask).
// Existing folders keep their mode.
Status makeDirs(const std::string& path, mode_t mode);

// Replaces the content of `path` with `data` atomically: the bytes go to a new
// temporary file beside the target, which is synced and renamed over it, so a
// reader or a crash sees the old or the new content, never a mix. A new file
// gets `mode` (before the umask); an existing file keeps its permission bits.
// When `path` is a symbolic link the file it points to is replaced, not the
// link. On failure the temporary file is removed. With `existing` Replaced
// the file gets `mode` whatever it had, from before its first byte: for
// secrets, which must never be readable by others, not even for a moment.
enum class ExistingMode { Kept, Replaced };
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       ExistingMode existing = ExistingMode::Kept);

// A whole file written beside the one it is to replace and not yet in its
// place: writeFileAtomic in two steps, for a caller that notes the new file's
// identity (`status`) before it takes its place. Destroying it before the
// commit removes the temporary file.
struct PreparedFile {
  std::string requested;  // the path as asked for
  std::string path;       // where it goes, links followed
  std::string temp;       // the written file; empty once committed
  struct stat status {};  // of the written file
  PreparedFile() = default;
  PreparedFile(PreparedFile&& other) noexcept
      : requested(std::move(other.requested)),
        path(std::move(other.path)),
        temp(std::exchange(other.temp, std::string())),
        status(other.status) {}
  PreparedFile& operator=(PreparedFile&&) = delete;
  ~PreparedFile();
};

// Writes `data` to a new temporary file beside `path` (mode as
// writeFileAtomic gives it) and syncs it.
Result<PreparedFile> prepareFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                                       ExistingMode existing = ExistingMode::Kept);

// Renames the prepared file over its path and syncs the folder.
Status commitFileAtomic(PreparedFile& prepared);

// Makes what was made, renamed or removed in folder `path` survive a crash;
// best effort: a folder that cannot be opened or synced is passed over.
void syncFolder(const std::string& path);

// Writes all of `data` to `fd`, retrying short writes.
Status writeAll(int fd, std::string_view data, std::string_view what);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A file opened for reading, and its status when it was opened.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens `path` for reading; fails as readFile does (a folder fails; a missing
// file gives an error for which isNotFound() is true).
Result<OpenedFile> openForReading(const std::string& path);

// Reads the opened file to its end, as readFile does; `path` names it in errors.
Result<std::string> readOpened(const OpenedFile& file, const std::string& path,
                               size_t spareCapacity = 0);

}  // namespace postwick
