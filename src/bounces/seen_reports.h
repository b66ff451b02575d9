// The reports that took effect already, so that a report read twice (from a
// file and from the mailbox, or the same file again) counts once:
// <state dir>/bounce_reports, one report id a line, kept under an exclusive
// flock on "bounce_reports.lock" beside it for as long as the value lives.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"

namespace postwick {

class SeenReports {
 public:
  // Takes the lock (waiting for another run to end) and reads the file; a
  // missing file is an empty set. `readOnly` (a dry run) only reads: no folder
  // or lock file is made, and add() must not be called.
  static Result<SeenReports> open(const Environment& env, bool readOnly = false);

  bool contains(std::string_view id) const;
  // Appends `id` (line breaks in it become blanks).
  Status add(std::string_view id);

 private:
  SeenReports(UniqueFd lock, std::string path) : lock_(std::move(lock)), path_(std::move(path)) {}

  UniqueFd lock_;
  std::string path_;
  std::unordered_set<std::string> ids_;
};

}  // namespace postwick
