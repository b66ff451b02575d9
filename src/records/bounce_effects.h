// What a delivery report read from the bounce mailbox does to the record of
// its token and to the suppression list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "records/sent_event.h"
#include "records/sent_log.h"

namespace postwick {

enum class ReportEffect {
  HardBounce,  // failed with a 5.x.x status
  SoftBounce,  // failed with a 4.x.x status: a server gave up retrying
  Complaint,   // an abuse report
};

struct ReportOutcome {
  ReportEffect effect = ReportEffect::HardBounce;
  std::string token;      // the record's tracking token
  std::string recipient;  // the mailbox the report names
  std::string status;     // "5.1.1"; bounces only
  std::string reason;     // the diagnostic as the record keeps it; bounces only
};

// Soft bounces of one address within this many days suppress it.
inline constexpr int kSoftBounceDays = 30;
inline constexpr std::int64_t kSoftBounceLimit = 3;

// The journal's event (sent_event.h) that notes `outcome` on the first record
// carrying its token at `time`: a bounce with its status and reason, a soft
// bounce or a complaint. It suppresses nothing itself (no Address): applyReport
// does, by the report's own rules.
SentEvent reportEvent(const ReportOutcome& outcome, std::string time);

// <state dir>/soft_bounces: the time and mailbox of every soft bounce of the
// last kSoftBounceDays, one "RFC3339-time<TAB>mailbox" line each, since a
// record keeps only the last soft bounce of all its recipients together.
std::string softBouncesPath(const Environment& env);

// Notes a soft bounce of `address` at env's time, drops the notes older than
// kSoftBounceDays, and returns how many the address has left (this one
// included). Locked on "soft_bounces.lock"; the file is replaced atomically.
Result<std::int64_t> noteSoftBounce(const Environment& env, std::string_view address);

// Puts `address` on the suppression list as a bounce of `effect` calls for: a
// hard bounce ("bounced"), a complaint ("complained"), or the
// kSoftBounceLimit-th soft bounce of the address within kSoftBounceDays
// ("soft-bounced", noted by noteSoftBounce); true when it was added.
Result<bool> suppressForEffect(const Environment& env, std::string_view address,
                               ReportEffect effect);

// What a server's refusal at RCPT that failed a send counts as: a 5xx a hard
// bounce, a 4xx but 421 (the server closing, not judging the recipient) a soft
// bounce; nullopt for a reply to any other command.
std::optional<ReportEffect> refusalEffect(const ServerReply& reply);

// What applying a report did.
struct ReportApplied {
  bool found = false;       // a record carries the token
  bool suppressed = false;  // the recipient was added to the suppression list
};

// Appends the event of `outcome` to the log's journal, under the log's lock
// after a reading of the history finds its record, then puts the
// recipient on the suppression list as it calls for (suppressForEffect).
// Nothing is suppressed when no record carries the token. Errors: the log or the suppression list
// cannot be read or written.
Result<ReportApplied> applyReport(const Environment& env, const ReportOutcome& outcome);

}  // namespace postwick
