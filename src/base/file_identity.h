// What tells one state of a file from another without reading it. A file
// replaced by rename is another inode; a change in place moves its size or
// its times; a change of permissions or owner moves its change time, and is
// compared as well, as the times move only once per clock tick.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "base/error.h"

namespace postwick {

struct FileIdentity {
  bool exists = false;  // a missing file has no other fields
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& status);

// The absolute path of the file `path` names, every link followed and no "."
// or ".." left, so that two spellings of one file give one text.
Result<std::string> resolvedPath(const std::string& path);

// The identity of the file `path` names now, links followed. A missing file
// (as readFile's isNotFound() sees it) is an identity with `exists` false; any
// other failure to look is an error.
Result<FileIdentity> currentIdentity(const std::string& path);

}  // namespace postwick
