// The one hourly limit of every send the user's processes make: the command
// line, batches from the command line or the page, and the service's
// /api/send. The admissions of the last hour are kept in
// <state dir>/sends-last-hour, which every admission reads and rewrites while
// it holds that file's lock, so that no process or thread admits a send that
// another one has counted already. A new file starts from the attempts of the
// last hour in the sent log (none when the log cannot be read).
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "send/rate_limiter.h"

namespace postwick {

std::string sharedLimitPath(const Environment& env);

// Admits one send of `key` under `limiter`'s limit, counting every admission
// of the last hour by any process (Allow over the shared times), and records
// it there. A refusal is Allow's; the other error is a file that cannot be
// used ("counting the sends of the last hour: ..."), and nothing is admitted.
Status admitShared(const Environment& env, RateLimiter& limiter, std::string_view key);

// Counts in `limiter` the admissions of `key` of the last window by any
// process, as admitShared would before it admits, admitting and recording
// nothing; an error for a file that cannot be used.
Status loadShared(const Environment& env, RateLimiter& limiter, std::string_view key);

}  // namespace postwick
