// Helpers for unit tests: a private scratch folder and a scoped HOME.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Sets an environment variable (or unsets it, for nullopt) for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Reads or writes a whole file, failing the test on error.
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);

}  // namespace postwick::testing
