// One batch digest is sent by one process at a time: the command line and the
// service each hold an exclusive lock on "<state dir>/batches/<digest>.lock"
// while they send it, so that no address of the batch gets its message twice
// from two runs that each found it unsent.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"

namespace postwick {

// The folder of the batch locks, and of the lists and attachments that the
// service keeps until its batch ends.
std::string batchesDir(const Environment& env);

// Takes the lock of `digest` without waiting; it is held until the descriptor
// is closed, and goes with the process however it ends. The error, when
// another process holds it, is "batch <digest> is being sent by another
// process".
Result<UniqueFd> lockBatch(const Environment& env, std::string_view digest);

}  // namespace postwick
