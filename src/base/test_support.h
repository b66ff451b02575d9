// Helpers for unit tests: a private scratch folder, whole-file reads and
// writes, and a listening socket for the tests' own servers.
#pragma once

#include <filesystem>
#include <string>

#include "base/files.h"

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

// A TCP socket listening on 127.0.0.1 at a port the system picks (backlog 1).
// `fd` is empty when it could not be made; the test then fails on connecting.
struct LoopbackListener {
  UniqueFd fd;
  int port = 0;
};
LoopbackListener listenOnLoopback();

}  // namespace postwick::testing
