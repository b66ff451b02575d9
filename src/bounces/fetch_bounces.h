// `bounces fetch`: the messages of the bounce mailbox that no run looked at
// before, each handled by a BounceRun; the classified ones marked \Seen, the
// bounces and complaints moved to their folder when one is set. Messages
// that are not ours stay exactly as they were.
#pragma once

#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "bounces/imap_mailbox.h"
#include "bounces/report_handling.h"

namespace postwick {

struct FetchSettings {
  ImapLogin login;
  std::string moveTo;   // "" leaves bounces and complaints where they are
  bool dryRun = false;  // reads only: no flag, no move, no progress kept
};

struct FetchResult {
  std::vector<HandledMessage> handled;  // in UID order, as far as the run came
  Status status;                        // the mailbox could not be reached, or the state not kept
};

FetchResult fetchBounces(const Environment& env, BounceRun& run, const FetchSettings& settings);

}  // namespace postwick
