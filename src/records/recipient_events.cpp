/*
 * Copies the To list out of a record once a change to it succeeds, so that a lone recipient can be
 * suppressed from that copy.
 */
#include "records/recipient_events.h"

#include "records/suppression.h"

namespace postwick {

std::function<bool(SentEntry&)> notingRecipients(std::function<bool(SentEntry&)> change,
                                                 std::vector<std::string>& to) {
  return [change = std::move(change), &to](SentEntry& entry) mutable {
    // A refused change leaves `to` untouched; if it is still empty, suppressSoleRecipient adds
    // nobody.
    if (!change(entry)) return false;
    to = entry.To;
    return true;
  };
}

Result<bool> suppressSoleRecipient(const Environment& env, const std::vector<std::string>& to,
                                   std::string_view reason) {
  if (to.size() != 1) return false;
  return suppressAddress(env, to.front(), reason);
}

}  // namespace postwick
