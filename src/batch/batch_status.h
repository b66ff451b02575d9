// The exit status of a batch send, from its totals.
#pragma once

#include "batch/batch_send.h"

namespace postwick {

// EX_TEMPFAIL of sysexits.h: try again later.
inline constexpr int kExitTempFail = 75;

// In order: 1 when a row was invalid or failed, or the batch stopped for
// another reason than those below; 75 when the only rows left unsent were
// deferred, or the batch stopped at the rate limit or at a failure to
// connect; else 0. Duplicates and rows already sent count for nothing. (A
// stop by signal goes before all of these; the caller decides it.)
int batchExitStatus(const BatchTotals& totals);

}  // namespace postwick
