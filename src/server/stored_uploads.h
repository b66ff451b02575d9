// Uploads stored as files of their own for the length of one send, so that
// the composer can attach them by path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/random.h"

namespace postwick {

// Copies `length` bytes at `offset` of `source` into a new file at `path`,
// created with O_EXCL and mode 0600; on failure nothing is left behind.
Status copyToNewFile(int source, off_t offset, std::int64_t length, const std::string& path);

// Owns the files it stores and removes every one of them when it goes.
class StoredUploads {
 public:
  // Files go into `dir`, named with numbers drawn from `random`.
  StoredUploads(std::string dir, RandomHexSource random)
      : dir_(std::move(dir)), random_(std::move(random)) {}
  ~StoredUploads();
  StoredUploads(const StoredUploads&) = delete;
  StoredUploads& operator=(const StoredUploads&) = delete;

  // Copies `length` bytes at `offset` of `source` into a new file
  // "postwick-<random decimal>-<name>" in the folder, created with O_EXCL and
  // mode 0600 (another random number is drawn when the name is taken).
  // Returns its path; on failure nothing is left behind.
  Result<std::string> store(int source, off_t offset, std::int64_t length, std::string_view name);

  // The stored files' paths, in the order stored.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string dir_;
  RandomHexSource random_;
  std::vector<std::string> paths_;
};

}  // namespace postwick
