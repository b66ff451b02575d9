// Uploads stored as files of their own for the length of one send, so that
// the composer can attach them by path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/random.h"

namespace postwick {

// Copies `length` bytes at `offset` of `source` into a new file at `path`,
// created with O_EXCL and mode 0600; on failure nothing is left behind.
Status copyToNewFile(int source, off_t offset, std::int64_t length, const std::string& path);

// The files that the StoredUploads of a service hold at the moment, so that a
// service that stops while sends still run can remove them.
class UploadRegistry {
 public:
  void add(const std::string& path);
  void forget(const std::string& path);
  // Removes every file still listed.
  void removeAll();

 private:
  std::mutex mu_;
  std::set<std::string> paths_;
};

// Owns the files it stores and removes every one of them when it goes.
class StoredUploads {
 public:
  // Files go into `dir`, named with numbers drawn from `random`, and are
  // listed in `registry`, if any, while they exist.
  StoredUploads(std::string dir, RandomHexSource random, UploadRegistry* registry = nullptr)
      : dir_(std::move(dir)), random_(std::move(random)), registry_(registry) {}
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
  UploadRegistry* registry_;
  std::vector<std::string> paths_;
};

}  // namespace postwick
