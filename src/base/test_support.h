// Helpers for unit tests: a private scratch folder and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>

namespace postwick::testing {

// A fresh folder, removed with everything in it when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads or writes a whole file, failing the test on error.
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);

}  // namespace postwick::testing
