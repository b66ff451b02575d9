#include <fmt/format.h>

#include "base/clock.h"
#include "records/recipient_events.h"
#include "server/service_state.h"

namespace postwick {

bool suppressRecipient(ServiceState& state, const std::vector<std::string>& to,
                       std::string_view reason) {
  auto added = suppressSoleRecipient(state.env, to, reason);
  if (added) return true;
  writeErrorLine(state,
                 fmt::format("{} suppression of {} not recorded: {}", logTimestamp(state.env.now()),
                             to.front(), added.error().message()));
  return false;
}

}  // namespace postwick
