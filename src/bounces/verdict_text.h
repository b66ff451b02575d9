// The words `bounces read`, `bounces fetch` and the service's log give a run's
// results: one line for each verdict, then the totals.
#pragma once

#include <string>
#include <vector>

#include "bounces/report_handling.h"

namespace postwick {

// "bounce hard 5.1.1 ann@example.org ← token …", "auto-reply (ignored)" and
// the like; a bounce or complaint counted before says so.
std::string lineText(const VerdictLine& line);

// "3 messages: 1 hard bounce, 0 soft bounces, …, 0 unknown".
std::string totalsText(const std::vector<HandledMessage>& handled);

}  // namespace postwick
