#include "cli/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace postwick {
namespace {

// The handler's only state: the signal noted first. A handler must reach it,
// hence the global; worker threads read it, and a handler may use only a
// lock-free atomic.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteStop(int signal) {
  int none = 0;
  if (stopSignal.compare_exchange_strong(none, signal)) return;
  // The second signal: the default action, now. SA_NODEFER leaves the signal
  // unblocked in here, so raise delivers it at once.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

StopSignals::StopSignals() {
  stopSignal.store(0);
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  // Slow calls go on after the first signal: the work in flight finishes.
  action.sa_flags = SA_RESTART | SA_NODEFER;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    replaced_[i] =
        previous_[i].sa_handler != SIG_IGN && ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (replaced_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

int StopSignals::caught() const {
  return stopSignal.load();
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void endBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // A signal whose default action does not end the process: end as the shell
  // would report it.
  ::_exit(128 + signal);
}

}  // namespace postwick
