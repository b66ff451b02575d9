// Stopping long work at a safe point on Ctrl+C, kill or the terminal closing.
#pragma once

#include <signal.h>

#include <array>

namespace postwick {

// For its life, the first SIGINT, SIGTERM or SIGHUP is noted instead of ending
// the process, so that the work can finish what it is doing, report, and end
// by that signal with endBySignal. A second one of any of them ends the
// process at once, by its default action. A signal the process ignores stays
// ignored. The handlers in place before are restored on destruction. One
// object at a time.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal noted; 0 while there is none.
  int caught() const;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> replaced_{};
};

// The name of an ending signal, such as "SIGINT".
const char* signalName(int signal);

// Ends the process by `signal` with its default action, as if it had not been
// caught.
[[noreturn]] void endBySignal(int signal);

}  // namespace postwick
