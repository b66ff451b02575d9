// The outbox (~/.local/state/postwick/outbox/, folder 0700): messages whose
// submission failed for a reason that passes, kept until a later attempt
// delivers them or they expire. Each one is a folder named by its id holding
// three files (0600): "message", the exact bytes to send; "envelope.json",
// sender, recipients and what the record needs; "attempts.json", when each
// attempt was made and how it failed. A "lock" file beside them is held
// (flock) by whoever tries the message, so that two flushes never send it
// both; "delivered" is written as soon as a server accepted it, so that a
// crash before the message leaves the outbox never sends it again. A message
// enters whole: its folder is made under a hidden name and renamed into place.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/files.h"

namespace postwick {

struct OutboxEnvelope {
  std::string From;             // the envelope sender
  std::vector<std::string> To;  // the envelope recipients, mailboxes
  std::string Subject;          // for the listing and the record
  std::string Body;             // the plain text, for the record
  std::string TrackingToken;
  std::string Source;        // the record's "source"
  std::int64_t Created = 0;  // seconds since the epoch
  // The record's "to" and "cc", which name no blind copy; nullopt: To.
  std::optional<std::vector<std::string>> RecordTo;
  std::vector<std::string> RecordCc;
  // With DSN offered, RET=HDRS ENVID= and NOTIFY on every attempt; "": none.
  std::string EnvelopeId;
};

struct OutboxAttempt {
  std::int64_t At = 0;  // seconds since the epoch
  std::string Error;
};

struct OutboxItem {
  std::string id;
  OutboxEnvelope envelope;
  std::vector<OutboxAttempt> attempts;  // oldest first
  bool delivered = false;               // a server accepted it; only the record is left
};

// <state dir>/outbox
std::string outboxDir(const Environment& env);

// Keeps `message` with its envelope and its first attempt; returns the new
// id (the creation time and 8 random hex digits, so ids sort by age).
Result<std::string> keepInOutbox(const Environment& env, const OutboxEnvelope& envelope,
                                 std::string_view message, const OutboxAttempt& first);

// The ids in the outbox, oldest first; none when there is no outbox.
Result<std::vector<std::string>> outboxIds(const Environment& env);

// The envelope, attempts and delivered mark of `id`; an error naming the id,
// for which isNotFound() is true, when it is not in the outbox ("no message
// %s in the outbox").
Result<OutboxItem> loadOutboxItem(const Environment& env, const std::string& id);

// The message's bytes.
Result<std::string> outboxMessage(const Environment& env, const std::string& id);

// The lock of `id`, taken without waiting: nullopt when another run holds it
// or the message has left the outbox. Held until the descriptor closes.
Result<std::optional<UniqueFd>> lockOutboxItem(const Environment& env, const std::string& id);

// Appends one attempt (the caller holds the lock).
Status addOutboxAttempt(const Environment& env, const std::string& id,
                        const OutboxAttempt& attempt);

// Marks the message as accepted by a server (the caller holds the lock).
Status markOutboxDelivered(const Environment& env, const std::string& id);

// Takes the message out of the outbox (the caller holds the lock).
Status removeOutboxItem(const Environment& env, const std::string& id);

// The wait after the n-th attempt (n from 1): 1 min, 5 min, 30 min, 2 h, then 4 h.
std::int64_t outboxBackoffSeconds(std::size_t attempts);

// When the message is due again: after its last attempt and the backoff for
// their number; at once when it has none.
std::int64_t nextOutboxAttempt(const OutboxItem& item);

// Whether the message has been kept `expireDays` days (0: 5) by `now`.
bool outboxExpired(const OutboxItem& item, std::int64_t now, int expireDays);

}  // namespace postwick
