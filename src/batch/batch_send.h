// A batch send: one personalised message to each row of a recipient list, on
// the send road (send_road.h) over one or more SMTP connections
// (batch_workers.h). The subject and bodies are rendered for each row with
// the row's columns over the common variables. Every message is admitted by the one hourly limit
// of every process (shared_limit.h); its refusal stops the batch, which --resume continues
// later, or with flow.waitAtLimit waits until it admits the next message.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "batch/batch_flow.h"
#include "batch/recipient_list.h"
#include "config/config.h"
#include "records/sent_log.h"
#include "records/suppression.h"
#include "send/rate_limit_forecast.h"
#include "send/send_road.h"

namespace postwick {

// The newest message of another batch to one address.
struct OtherBatchSend {
  std::time_t at = 0;
  std::string batch;
  std::string subject;
};

// What the sent log holds about the generations of one batch digest
// (batch_id.h), and what other batches sent within the guard's window.
struct BatchHistory {
  // The keys (addressKey) of the addresses with a "sent" record, by generation.
  std::map<int, std::unordered_set<std::string>> sentTo;
  int newest = 0;  // the highest generation with any record; 0 when none has
  // By address key: the newest "sent" record of a batch of another digest.
  std::unordered_map<std::string, OtherBatchSend> otherBatches;
};

// Reads the sent log (and its journal) once, looking `guardWindow` back for
// other batches' sends (none for a window of 0). The error is a log that
// cannot be read, on which a batch does not start.
Result<BatchHistory> readBatchHistory(const Environment& env, std::string_view digest,
                                      std::chrono::seconds guardWindow = {});

struct BatchPlan {
  std::string id;         // see batch_id.h
  std::string_view list;  // the recipient list's text
  // Template texts of every message.
  std::string subject;
  std::string body;
  std::string html;
  std::map<std::string, std::string> vars;  // under each row's own
  // What every message shares: Cc, Bcc, Reply-To, attachments, limits,
  // overrides, webhook. Its To, texts and Batch are set for each row.
  SendInput common;
  // The keys (addressKey) of the addresses this batch has sent to, skipped
  // with --resume; empty otherwise.
  std::unordered_set<std::string> alreadySent;
  BatchFlow flow;
};

// Deferred: still refused for the time being when its retries ran out;
// Suppressed: on the suppression list, skipped.
enum class RowOutcome { Sent, Failed, Invalid, Duplicate, Deferred, Suppressed };

// Why a batch stopped before its end.
enum class BatchStop { None, RateLimit, Connect, Login, Signal, Other };

// One row as the batch dealt with it.
struct BatchRow {
  std::size_t number = 0;
  std::string address;
  RowOutcome outcome = RowOutcome::Sent;
  std::string error;                  // why it failed or was skipped
  const SentEntry* record = nullptr;  // the attempt's record, when one was made
};

struct BatchTotals {
  std::size_t rows = 0;         // data rows in the list
  std::size_t toSend = 0;       // valid, not duplicates, not already sent
  std::size_t alreadySent = 0;  // by earlier runs (with Resume)
  std::size_t sent = 0;
  std::size_t failed = 0;
  std::size_t invalid = 0;
  std::size_t duplicates = 0;
  std::size_t deferred = 0;    // recorded as failed after their retries ran out
  std::size_t suppressed = 0;  // on the suppression list: skipped, not a failure
  std::size_t unsent = 0;      // left when the batch stopped
  int hourlyLimit = 0;         // the limit it is sent under; 0 or less: none
  // How the limit lets the messages to send go; none without a limit.
  std::optional<LimitForecast> forecast;
  std::string stop;                // why it stopped before the end; empty when it did not
  std::optional<Error> stopError;  // the error it stopped on, when there was one
  BatchStop stopKind = BatchStop::None;
  // Why the records could not be folded into the log at the end; they stay
  // in its journal, where every reader finds them.
  std::string foldError;
};

struct BatchHooks {
  // The counts known before sending; false sends nothing.
  std::function<bool(const BatchTotals&)> started;
  std::function<void(const BatchRow&, const BatchTotals&)> row;  // each row dealt with
  // Asked before each message: why the batch stops there; empty to go on.
  std::function<std::string()> stopping;
  // While the batch waits at the hourly limit (BatchFlow::waitAtLimit): the
  // time until the next message may go.
  std::function<void(std::chrono::seconds, const BatchTotals&)> waiting;
};

// The first name that the subject, body or HTML of `plan` (in that order)
// prints and that no column of `list`, no variable of the plan and nothing
// the batch itself gives a row provides; nullopt when every one is given.
// Conditions may test names that are given nowhere.
Result<std::optional<std::string>> firstMissingVariable(const BatchPlan& plan,
                                                        const RecipientList& list);

// Whether the texts of `plan` and its attachments (plan.common) leave
// nothing to send (nothingToSend), `subject` being the subject the user gave.
bool planSendsNothing(const BatchPlan& plan, std::string_view subject);

// Renders every template text with the list's columns all empty, so that a
// template that cannot be parsed stops the batch before anything is sent.
Status checkBatchTemplates(const BatchPlan& plan, const RecipientList& list);

// What a run does with a row of its list, known before its first message.
enum class RowFate { Invalid, Duplicate, Suppressed, AlreadySent, ToSend };

// The rows of a list by their fate.
struct ListTally {
  std::size_t rows = 0;
  std::size_t invalid = 0;
  std::size_t duplicates = 0;
  std::size_t suppressed = 0;
  std::size_t alreadySent = 0;  // in plan.alreadySent
  std::size_t toSend = 0;
};

// Reads plan.list once, as a run does before it sends, and tells each row
// with its fate to `each` (when set), in the list's order. The error is a
// list that cannot be read.
Result<ListTally> tallyBatchList(
    const BatchPlan& plan, const SuppressedKeys& suppressed,
    const std::function<void(const RecipientRow&, RowFate)>& each = {});

// How a run of a batch treats what the log holds.
struct GenerationChoice {
  bool resume = false;  // skip the addresses already reached
  bool again = false;   // start the next generation, sent to everyone
  int guardHours = 0;   // how far back other batches count; 0 or less: not at all
};

// Other batches' messages, within the guard's window, to addresses of the
// list: how many of its addresses got one, and the newest such message.
struct CrossBatchHit {
  std::size_t recipients = 0;
  OtherBatchSend newest;
};

// The generation chosen has sent to so many recipients already.
struct AlreadySentHit {
  std::string id;  // the generation's batch id
  std::size_t recipients = 0;
};

// Why a run of a batch does not start, for each front end to word.
using BatchHold = std::variant<AlreadySentHit, CrossBatchHit>;

// Sets plan.id and plan.alreadySent from the sent log: the
// newest generation of `digest` goes on, `again` starts the next one. A
// generation that has sent to anyone is held (AlreadySentHit) unless
// `resume` is set, so that a batch run again by mistake sends nothing.
// Addresses of plan.list that another batch reached within the guard's
// window hold it as well (CrossBatchHit), so that a corrected message does
// not reach them a second time, unless `again` sends to them anyway or
// `resume` adds them to plan.alreadySent. The error is a log or list that
// cannot be read.
Result<std::optional<BatchHold>> chooseGeneration(const Environment& env, std::string_view digest,
                                                  const GenerationChoice& choice, BatchPlan& plan);

// A span of time as a refusal shows it: "40 seconds", "1 minute", "5 hours".
std::string durationText(std::time_t seconds);

// The message of `row`: plan.common with the row's address and texts. A
// "track" column of no, false or 0 (any case) sets noTrack. With
// plan.common.listUnsubscribe, `unsubscribeUrl` is the texts' unsubscribe_url.
Result<SendInput> batchInput(const BatchPlan& plan, const RecipientRow& row,
                             const std::string& unsubscribeUrl = {});

// The row for a dry run: the first valid one; nullopt when there is none.
Result<std::optional<RecipientRow>> firstValidRow(std::string_view list);

// Sends the batch with `config`, skipping the addresses on the suppression
// list. With plan.common.listUnsubscribe each message's token is drawn before
// its texts are rendered, so that they can hold its unsubscribe address. The
// whole list is read before the first message goes; the error, when nothing
// was sent, is a list or a suppression list that cannot be read.
Result<BatchTotals> runBatch(const Environment& env, const Config& config, const BatchPlan& plan,
                             const BatchHooks& hooks);

}  // namespace postwick
