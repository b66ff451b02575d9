// The batch options --connections, --per-connection, --pace and --retry-for,
// checked into a BatchFlow.
#pragma once

#include "base/error.h"
#include "batch/batch_flow.h"
#include "cli/send_options.h"

namespace postwick {

// The flow the options ask for, the defaults where they are not given. The
// error is the line to print, such as "Error: --connections must be from 1
// to 10".
Result<BatchFlow> batchFlowOptions(const SendOptions& options);

}  // namespace postwick
