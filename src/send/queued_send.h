// A composed send (`send --queue`) that keeps its message in the outbox when
// the delivery fails for a reason that passes: the message is composed whole
// first, for any server (8-bit text as quoted-printable, since the server of
// a later attempt is not known), so that the outbox holds the exact bytes
// (Message-ID included) that every attempt sends.
#pragma once

#include <optional>
#include <string>

#include "base/environment.h"
#include "base/error.h"
#include "send/outbox.h"
#include "send/send_attempt.h"

namespace postwick {

// What a failure that passes left to keep; `error` is set only then.
struct KeptForLater {
  std::optional<Error> error;
  std::string message;
  OutboxEnvelope envelope;
};

// realSendEffects, but the delivery fills `kept` on a failure that passes, and
// the record of such a failure is left out. `env` and `kept` must outlive the
// result.
SendEffects queueingSendEffects(const Environment& env, KeptForLater& kept,
                                SendProgress progress = {});

}  // namespace postwick
