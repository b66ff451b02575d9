// The suppression list: addresses that batch sends skip, at
// ~/.local/state/postwick/suppressed.json, a JSON array of
// {"address", "reason", "time"} objects in the order they were added. Every
// change is one read-change-write cycle under an exclusive flock on
// "suppressed.json.lock" beside it, and the file is replaced atomically (mode
// 0600, folder 0700), as the sent log is. The service's bounces and
// unsubscribes reach it through the sent log's journal.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

inline constexpr std::string_view kUnsubscribed = "unsubscribed";
inline constexpr std::string_view kBounced = "bounced";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::string_view kSoftBounced = "soft-bounced";
inline constexpr std::string_view kComplained = "complained";

struct Suppression {
  std::string address;  // the mailbox, as it was first added
  std::string reason;   // kUnsubscribed, kBounced, kManual, kSoftBounced or kComplained
  std::string time;     // RFC 3339 with the local offset, as the sent log writes it
};

// <state dir>/suppressed.json
std::string suppressionPath(const Environment& env);

// The list in file order, then the suppressions that the sent log's journal
// holds and that the list does not have yet (a bounce or an unsubscribe not
// yet folded, sent_history.h). A missing file is an empty list, any other read
// failure or content that is not such an array is an error.
Result<std::vector<Suppression>> loadSuppressions(const Environment& env);

// Adds each of `list` to the list file at `path` unless its mailbox is there
// already, in one locked cycle: a list folded twice adds nothing twice.
Status addSuppressions(const std::string& path, const std::vector<Suppression>& list);

// Whether `address` is on `list`: whether one of its addresses names the same
// mailbox (base/mailbox.h's addressKey).
bool isSuppressed(const std::vector<Suppression>& list, std::string_view address);

// The keys (addressKey) of the addresses on `list`, for the many lookups of a batch.
using SuppressedKeys = std::unordered_set<std::string>;
SuppressedKeys suppressedKeys(const std::vector<Suppression>& list);

// Whether `address` is among `keys`.
bool isSuppressed(const SuppressedKeys& keys, std::string_view address);

// Adds the mailbox of `address` with `reason` and env's time unless it is on
// the list already; true when it was added. A list that cannot be loaded is
// left untouched and its error returned.
Result<bool> suppressAddress(const Environment& env, std::string_view address,
                             std::string_view reason);

// Removes the mailbox of `address`; true when it was on the list. A
// suppression of it still in the sent log's journal is folded first, so that
// it does not come back.
Result<bool> unsuppressAddress(const Environment& env, std::string_view address);

// The list as the file holds it (indented, no line break after the bracket).
std::string encodeSuppressions(const std::vector<Suppression>& list);

}  // namespace postwick
