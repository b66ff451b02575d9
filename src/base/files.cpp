#include "base/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/huge_pages.h"
#include "base/random.h"

namespace postwick {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// A negative number means that nothing is held. Passing the descriptor already held would close it
// and keep its dead number.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Puts one slash at each joint and skips empty elements: "a/" and "/b" give "a/b". A later element
// with a leading slash does not restart the path, and "." or ".." is not resolved.
std::string joinPath(const std::vector<std::string_view>& elements) {
  std::string path;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!path.empty() && path.back() != '/') path += '/';
    if (!path.empty() && element.front() == '/') element.remove_prefix(1);
    path += element;
  }
  return path;
}

// "a/b" gives "a", "/a" gives "/" and "a" gives ".". A trailing slash counts as a separator, so
// "a/b/" gives "a/b".
std::string dirName(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Result<OpenedFile> openForReading(const std::string& path) {
  OpenedFile file;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.fd) return fail(Error::fromErrno("open " + path, errno));
  // Asking the descriptor and not the path describes the file that was opened, even if the path is
  // replaced meanwhile.
  if (::fstat(file.fd.get(), &file.status) != 0) {
    return fail(Error::fromErrno("stat " + path, errno));
  }
  // Opening a folder for reading succeeds, so it is turned away here and not at the first read.
  if (S_ISDIR(file.status.st_mode)) return fail(Error::fromErrno("read " + path, EISDIR));
  return file;
}

Result<std::string> readOpened(const OpenedFile& file, const std::string& path,
                               size_t spareCapacity) {
  // Read straight into the result. One spare byte shows the end of the file
  // without another read; the bytes are about to be overwritten, so growing
  // skips zero-filling them.
  size_t capacity = static_cast<size_t>(file.status.st_size) + 1;
  std::string data;
  size_t used = 0;
  for (;;) {
    // True on the first pass, when both are 0, and whenever the buffer is full. A file whose
    // reported size is 0 starts with 1 byte and grows to 2, 4 and so on, so the size is only a
    // first guess.
    if (used == data.size()) {
      capacity = std::max(capacity, data.size() * 2);
      // The spare room is requested from the string but left out of its size, so reads never fill
      // it. Bytes already read are kept when the string grows.
      data.resize_and_overwrite(capacity + spareCapacity, [&](char*, size_t) { return capacity; });
      adviseHugePages(data.data(), data.size());
    }
    ssize_t n = ::read(file.fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("read " + path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);  // keeps the capacity, and so the spare room
  return data;
}

Result<std::string> readFile(const std::string& path, size_t spareCapacity) {
  auto file = openForReading(path);
  if (!file) return fail(file.error());
  return readOpened(*file, path, spareCapacity);
}

Status makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno("mkdir " + path, ENOTDIR));
  }
  std::string parent = dirName(path);
  // Parents are made first. The checks end the recursion at the root and at the working folder.
  if (parent != path && parent != "." && parent != "/") {
    if (auto status = makeDirs(parent, mode); !status) return status;
  }
  // Another process may create the folder after the stat above, so EEXIST is no failure.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return fail(Error::fromErrno("mkdir " + path, errno));
  }
  return {};
}

Status writeAll(int fd, std::string_view data, std::string_view what) {
  // One write may take only part of the data, so the loop goes on with the rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(what, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// Follows symbolic links from `path` to the file they finally name (which may
// not exist yet). Relative link targets are taken from the link's folder.
Result<std::string> resolveLinks(std::string path) {
  // The limit ends a loop of links, which would otherwise be followed forever.
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there
      return fail(Error::fromErrno("readlink " + path, errno));
    }
    // readlink adds no terminating zero, so the length comes from its result.
    std::string next(target, static_cast<size_t>(n));
    path = next.starts_with('/') ? next : joinPath({dirName(path), next});
  }
  return fail(Error::fromErrno("open " + path, ELOOP));
}

}  // namespace

Result<PreparedFile> prepareFileAtomic(const std::string& requested, std::string_view data,
                                       mode_t mode, ExistingMode existingMode) {
  auto resolved = resolveLinks(requested);
  if (!resolved) return fail(resolved.error());
  PreparedFile prepared;
  prepared.requested = requested;
  prepared.path = *resolved;
  const std::string& path = prepared.path;

  struct stat existing {};
  const bool found = ::stat(path.c_str(), &existing) == 0;
  if (found && S_ISDIR(existing.st_mode)) {
    return fail(Error::fromErrno("open " + requested, EISDIR));
  }
  const bool exists = found && existingMode == ExistingMode::Kept;

  // From here on, a failure leaves no file: `prepared` removes `temp`.
  std::string folder = dirName(path);
  std::string& temp = prepared.temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    auto suffix = randomHex(8);
    if (!suffix) return fail(suffix.error());
    temp = joinPath({folder, fmt::format(".{}.tmp-{}", baseName(path), *suffix)});
    // A new file gets `mode` through the kernel, which applies the umask.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : mode));
    if (!fd) {
      int err = errno;
      temp.clear();  // not ours to remove
      if (err != EEXIST) return fail(Error::fromErrno("open " + requested, err));
    }
  }
  if (!fd) return fail(Error::fromErrno("open " + requested, EEXIST));

  if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    return fail(Error::fromErrno("chmod " + requested, errno));
  }
  if (auto status = writeAll(fd.get(), data, "write " + requested); !status)
    return fail(status.error());
  if (::fsync(fd.get()) != 0) return fail(Error::fromErrno("sync " + requested, errno));
  if (::fstat(fd.get(), &prepared.status) != 0) {
    return fail(Error::fromErrno("stat " + requested, errno));
  }
  if (::close(fd.release()) != 0) return fail(Error::fromErrno("close " + requested, errno));
  return prepared;
}

PreparedFile::~PreparedFile() {
  if (!temp.empty()) ::unlink(temp.c_str());
}

Status commitFileAtomic(PreparedFile& prepared) {
  if (::rename(prepared.temp.c_str(), prepared.path.c_str()) != 0) {
    return fail(Error::fromErrno("rename " + prepared.requested, errno));
  }
  prepared.temp.clear();
  syncFolder(dirName(prepared.path));  // the rename itself
  return {};
}

void syncFolder(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

Status writeFileAtomic(const std::string& requested, std::string_view data, mode_t mode,
                       ExistingMode existingMode) {
  auto prepared = prepareFileAtomic(requested, data, mode, existingMode);
  if (!prepared) return fail(prepared.error());
  return commitFileAtomic(*prepared);
}

}  // namespace postwick
