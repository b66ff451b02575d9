// The number of files a process may hold open at once.
#pragma once

#include <sys/resource.h>

#include "base/error.h"

namespace postwick {

// Raises the soft limit of open files to the hard one, so that a process
// holding many files at once (the service keeps each upload open until it is
// sent) is not refused more long before the system would allow them. Returns
// the soft limit now in force.
Result<rlim_t> raiseOpenFileLimit();

}  // namespace postwick
