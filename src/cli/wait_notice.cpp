#include "cli/wait_notice.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

namespace postwick {

Environment withWaitNotice(const Environment& env, Console& console) {
  Environment noticed = env;
  if (console.errFd < 0 || ::isatty(console.errFd) != 1) return noticed;
  // A batch's connections wait on threads of their own.
  auto lock = std::make_shared<std::mutex>();
  std::ostream* err = &console.err;
  noticed.serverWaitNotice = [lock, err](std::string_view host, std::string_view waitingFor) {
    std::lock_guard hold(*lock);
    if (waitingFor.empty()) {
      *err << "\r\033[K" << std::flush;
    } else {
      *err << "\rWaiting for " << host << " to answer (" << waitingFor << ")\u2026\033[K"
           << std::flush;
    }
  };
  return noticed;
}

}  // namespace postwick
