/*
 * Turns what stat reports about a path into a plain value, and resolves paths to their real
 * location. Both calls follow symbolic links, so the result describes the target and not the link.
 */
#include "base/file_identity.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace postwick {

FileIdentity identityOf(const struct stat& status) {
  return FileIdentity{.exists = true,
                      .device = status.st_dev,
                      .inode = status.st_ino,
                      .size = status.st_size,
                      .mode = status.st_mode,
                      .owner = status.st_uid,
                      .group = status.st_gid,
                      .modifiedSeconds = status.st_mtim.tv_sec,
                      .modifiedNanoseconds = status.st_mtim.tv_nsec,
                      .changedSeconds = status.st_ctim.tv_sec,
                      .changedNanoseconds = status.st_ctim.tv_nsec};
}

Result<std::string> resolvedPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free, on every way out.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(Error::fromErrno("resolve " + path, errno));
  return std::string(resolved.get());
}

Result<FileIdentity> currentIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return identityOf(status);
  // A missing file is an answer here, not an error, and so is a link whose target is gone; other
  // failures, such as a folder that may not be searched, are returned as errors.
  if (errno == ENOENT) return FileIdentity{};
  return fail(Error::fromErrno("stat " + path, errno));
}

}  // namespace postwick
