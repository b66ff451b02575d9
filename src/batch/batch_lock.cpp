/*
 * Takes a batch's lock as a non-blocking exclusive flock on a file named after its digest, making
 * the folder first if needed.
 */
#include "batch/batch_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <fmt/format.h>

namespace postwick {

std::string batchesDir(const Environment& env) {
  return joinPath({env.stateDir, "batches"});
}

Result<UniqueFd> lockBatch(const Environment& env, std::string_view digest) {
  const std::string dir = batchesDir(env);
  if (Status made = makeDirs(dir, 0700); !made) return fail(made.error());
  const std::string path = joinPath({dir, std::string(digest) + ".lock"});
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("opening " + path, errno));
  // Only an interrupted call is tried again. On the failing returns the descriptor closes as it
  // goes out of scope.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return fail(fmt::format("batch {} is being sent by another process", digest));
    }
    return fail(Error::fromErrno("locking " + path, errno));
  }
  return fd;
}

}  // namespace postwick
