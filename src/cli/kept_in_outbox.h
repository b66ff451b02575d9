// The step send and sendmail share when a failure passes: the message goes to
// the outbox and the user is told how it is tried again.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "send/outbox.h"

namespace postwick {

// Keeps `message` in the outbox with `error` as its first attempt and writes
// "queued: ID (ERROR); `postwick queue flush` tries it again" to `err`. The
// id, or the outbox's error, of which nothing is written: the caller words
// the failure.
Result<std::string> keepInOutboxAndTell(std::ostream& err, const Environment& env,
                                        const OutboxEnvelope& envelope, std::string_view message,
                                        const std::string& error);

}  // namespace postwick
