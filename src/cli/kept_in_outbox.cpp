/*
 * Puts a message in the outbox and, only if that succeeds, reports its id and the error that sent
 * it there.
 */
#include "cli/kept_in_outbox.h"

#include <fmt/format.h>

namespace postwick {

Result<std::string> keepInOutboxAndTell(std::ostream& err, const Environment& env,
                                        const OutboxEnvelope& envelope, std::string_view message,
                                        const std::string& error) {
  // The first attempt carries the envelope's Created as its time, not a fresh clock reading.
  auto id = keepInOutbox(env, envelope, message, {envelope.Created, error});
  if (id)
    err << fmt::format("queued: {} ({}); `postwick queue flush` tries it again\n", *id, error);
  return id;
}

}  // namespace postwick
