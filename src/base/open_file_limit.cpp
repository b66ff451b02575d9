/*
 * Reads both limits, copies the hard one over the soft one and writes them back, turning a failed
 * system call into an error.
 */
#include "base/open_file_limit.h"

#include <cerrno>

namespace postwick {

Result<rlim_t> raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(Error::fromErrno("getrlimit RLIMIT_NOFILE", errno));
  }
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(Error::fromErrno("setrlimit RLIMIT_NOFILE", errno));
  }
  return limit.rlim_cur;
}

}  // namespace postwick
