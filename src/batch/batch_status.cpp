#include "batch/batch_status.h"

namespace postwick {

int batchExitStatus(const BatchTotals& totals) {
  const bool retryable =
      totals.stopKind == BatchStop::RateLimit || totals.stopKind == BatchStop::Connect;
  if (totals.invalid > 0 || totals.failed > 0) return 1;
  if (totals.stopKind != BatchStop::None && !retryable) return 1;
  if (totals.deferred > 0 || retryable) return kExitTempFail;
  return totals.unsent > 0 ? 1 : 0;
}

}  // namespace postwick
