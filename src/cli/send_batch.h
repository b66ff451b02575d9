// `postwick send --recipients FILE`: one personalised message to each row of
// a recipient list (batch/batch_send.h), with a progress line on a terminal and
// a summary, or one JSON object per message and the totals.
#pragma once

#include "base/environment.h"
#include "cli/console.h"
#include "cli/send_options.h"

namespace postwick {

// The exit status: 0 when every row of the list has been sent, by this run or
// by the ones before it that --resume continues; else 1.
int sendBatch(SendOptions& options, Console& console, const Environment& env);

}  // namespace postwick
