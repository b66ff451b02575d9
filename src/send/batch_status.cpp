#include "send/batch_status.h"

namespace postwick {

int batchExitStatus(const BatchTotals& totals) {
  const bool retryable =
      totals.StopKind == BatchStop::RateLimit || totals.StopKind == BatchStop::Connect;
  if (totals.Invalid > 0 || totals.Failed > 0) return 1;
  if (totals.StopKind != BatchStop::None && !retryable) return 1;
  if (totals.Deferred > 0 || retryable) return kExitTempFail;
  return totals.Unsent > 0 ? 1 : 0;
}

}  // namespace postwick
