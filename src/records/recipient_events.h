// What a recipient's action (a bounce, an unsubscribe) does beyond counting:
// the record's recipients, noted while the log changes, go on the suppression
// list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_log.h"

namespace postwick {

// `change`, noting the To recipients of the record it changes in `to`, which
// must outlive the change.
std::function<bool(SentEntry&)> notingRecipients(std::function<bool(SentEntry&)> change,
                                                 std::vector<std::string>& to);

// Puts the one recipient of a message on the suppression list with `reason`;
// a message to several (or none) suppresses nobody, since the record does not
// tell which of them it was. True when an address was added.
Result<bool> suppressSoleRecipient(const Environment& env, const std::vector<std::string>& to,
                                   std::string_view reason);

}  // namespace postwick
