// Where a command reads its answers and writes its output. main() binds it to
// the process's standard streams; tests bind it to string streams. Results
// and most failures go to `out`; `err` carries what must stay out of output
// that a caller reads: the service's diagnostics, progress and wait lines,
// notes and warnings beside a result, and every message of sendmail.
#pragma once

#include <istream>
#include <ostream>

namespace postwick {

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // The descriptor behind `in`, for terminal control (echo off for secrets);
  // -1 when `in` is not backed by one.
  int inFd = -1;
  // The descriptor behind `err`, to tell whether it is a terminal (progress
  // lines); -1 when `err` is not backed by one.
  int errFd = -1;
};

}  // namespace postwick
