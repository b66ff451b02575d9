#include "batch/batch_workers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/threads.h"
#include "batch/batch_queue.h"
#include "batch/pace.h"
#include "batch/retry_backoff.h"
#include "batch/session_delivery.h"
#include "mail/connection.h"
#include "mail/mail_parameters.h"
#include "mail/smtp_client.h"
#include "mail/smtp_session.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/rate_limiter.h"
#include "send/smtp_secret.h"

namespace postwick {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kLostAfterData =
    "connection lost after the message was sent; it may have been delivered";

// What the connections of a batch share.
class Batch {
 public:
  Batch(const Environment& env, const Config& config, const BatchPlan& plan,
        const SuppressedKeys& suppressed, const BatchHooks& hooks, RateLimiterSlot& limiter,
        SentJournal& journal, BatchTotals& totals)
      : env(env),
        config(config),
        plan(plan),
        limiter(limiter),
        queue([this] { return nextRow(); }),
        suppressed_(suppressed),
        hooks_(hooks),
        journal_(journal),
        totals_(totals),
        connections_(plan.flow.connections),
        jitter_(std::random_device{}()) {
    if (plan.flow.pacing) pacer.emplace(*plan.flow.pacing);
    effects = realSendEffects(env);
    effects.record = [this](SentEntry entry) {
      std::lock_guard lock(mu_);
      return journal_.append(entry);
    };
    effects.amend = [this](SentEvent event) {
      std::lock_guard lock(mu_);
      return journal_.append(event);
    };
  }

  Status openList() {
    auto list = RecipientList::open(plan.list);
    if (!list) return fail(list.error());
    list_.emplace(std::move(*list));
    return {};
  }

  // Counts the row and tells the hooks, under the batch's lock.
  void report(const BatchRow& row) {
    std::lock_guard lock(mu_);
    switch (row.outcome) {
      case RowOutcome::Sent:
        ++totals_.sent;
        break;
      case RowOutcome::Failed:
        ++totals_.failed;
        break;
      case RowOutcome::Invalid:
        ++totals_.invalid;
        break;
      case RowOutcome::Duplicate:
        ++totals_.duplicates;
        break;
      case RowOutcome::Deferred:
        ++totals_.deferred;
        break;
      case RowOutcome::Suppressed:
        ++totals_.suppressed;
        break;
    }
    if (hooks_.row) hooks_.row(row, totals_);
  }

  // Tells the hooks how long the batch waits at the hourly limit.
  void waiting(std::chrono::seconds left) {
    std::lock_guard lock(mu_);
    if (hooks_.waiting) hooks_.waiting(left, totals_);
  }

  // Stops the batch for `reason` unless it stopped already.
  void stop(BatchStop kind, std::string reason) {
    markStopped(kind, std::move(reason));
    queue.stop();
  }
  void stop(BatchStop kind, const Error& error) {
    markStopped(kind, error.message(), error);
    queue.stop();
  }

  // Whether a stop was asked for (a signal): then the queue hands out nothing
  // more, and the messages in flight finish.
  bool stopAsked() {
    if (!hooks_.stopping) return false;
    std::string reason = hooks_.stopping();
    if (reason.empty()) return false;
    stop(BatchStop::Signal, std::move(reason));
    return true;
  }

  // Waits until `at`, looking for a stop asked for meanwhile at least every
  // kInterruptCheck. False when one was: nothing more is to be sent.
  bool waitUntil(SteadyClock::time_point at) {
    while (!stopAsked()) {
      const auto now = SteadyClock::now();
      if (now >= at) return true;
      std::this_thread::sleep_for(std::min<SteadyClock::duration>(at - now, kInterruptCheck));
    }
    return false;
  }

  // Gives up one connection when another remains.
  bool dropConnection() {
    std::lock_guard lock(mu_);
    if (connections_ <= 1) return false;
    --connections_;
    return true;
  }

  double jitter() {
    std::lock_guard lock(mu_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(jitter_);
  }

  const Environment& env;
  const Config& config;
  const BatchPlan& plan;
  RateLimiterSlot& limiter;
  SendEffects effects;
  std::optional<Pacer> pacer;
  BatchQueue queue;

 private:
  // The next row to send; the rows not to send are reported on the way.
  // Called under the queue's lock.
  std::optional<BatchJob> nextRow() {
    RecipientRow row;
    while (list_) {
      auto more = list_->next(row);
      if (!more) {
        // The queue ends with the list: the rows after this one stay unsent.
        markStopped(BatchStop::Other, more.error().message());
        list_.reset();
        return std::nullopt;
      }
      if (!*more) return std::nullopt;
      if (row.check != RowCheck::Valid) {
        const bool invalid = row.check == RowCheck::Invalid;
        report(BatchRow{row.number, row.address,
                        invalid ? RowOutcome::Invalid : RowOutcome::Duplicate, row.problem,
                        nullptr});
        continue;
      }
      if (isSuppressed(suppressed_, row.address)) {
        report(BatchRow{row.number, row.address, RowOutcome::Suppressed, "suppressed", nullptr});
        continue;
      }
      if (plan.alreadySent.contains(addressKey(row.address))) continue;
      return BatchJob{std::move(row), std::nullopt, {}, 0, {}};
    }
    return std::nullopt;
  }

  // The stop without stopping the queue, for the queue's own callback.
  void markStopped(BatchStop kind, std::string reason, std::optional<Error> error = {}) {
    std::lock_guard lock(mu_);
    if (totals_.stopKind == BatchStop::None) {
      totals_.stopKind = kind;
      totals_.stop = std::move(reason);
      totals_.stopError = std::move(error);
    }
  }

  const SuppressedKeys& suppressed_;
  const BatchHooks& hooks_;
  SentJournal& journal_;
  BatchTotals& totals_;
  std::optional<RecipientList> list_;
  std::mutex mu_;  // the totals, the hooks, the journal, the connections, jitter_
  int connections_;
  std::mt19937 jitter_;
};

// A message handed to a connection: its job and the record of the attempt.
struct InFlight {
  BatchJob job;
  SentEntry entry;
};

// Whether a reply at connect, EHLO or AUTH says there are too many
// connections: 421, or a 4xx with 4.3.2 or 4.7.0.
bool tooManyConnections(const Error& error) {
  const ServerReply* reply = error.reply();
  if (reply == nullptr) return false;
  if (reply->code == 421) return true;
  if (reply->code < 400 || reply->code >= 500) return false;
  return reply->status == "4.3.2" || reply->status == "4.7.0";
}

class BatchConnection {
 public:
  explicit BatchConnection(Batch& batch) : batch_(batch), delivery_(batch.env) {}

  void run() {
    while (!batch_.stopAsked()) {
      std::optional<BatchJob> job;
      // A message whose verdict is owed waits for the next only if one is due.
      if (delivery_.owesVerdict()) job = batch_.queue.tryTake();
      if (!job) {
        settle(delivery_.flush());
        job = batch_.queue.take([this] { return batch_.stopAsked(); });
        if (!job) break;
        if (batch_.stopAsked()) {  // while waiting: the job is left unsent
          batch_.queue.done();
          break;
        }
      }
      if (batch_.pacer) {
        const auto at = batch_.pacer->reserve(SteadyClock::now());
        if (at > SteadyClock::now()) {
          settle(delivery_.flush());
          if (!batch_.waitUntil(at)) {  // the job is left unsent
            batch_.queue.done();
            break;
          }
        }
      }
      if (!prepare(*job)) continue;
      if (!delivery_.connected()) {
        const Opened opened = connect(*job);
        if (opened == Opened::Retry) continue;
        if (opened == Opened::End) break;
      }
      send(std::move(*job));
      // Without pipelining nothing is gained by holding the data back for the
      // next envelope, and the verdict, with the record, would wait for it.
      if (!delivery_.pipelining()) settle(delivery_.flush());
      if (delivery_.messages() >= static_cast<std::size_t>(batch_.plan.flow.perConnection)) {
        settle(delivery_.quit());
      }
    }
    settle(delivery_.quit());
  }

 private:
  // Makes the job's send ready (once). False when the job is settled instead:
  // its row failed, or the batch stopped (the row is left unsent).
  bool prepare(BatchJob& job) {
    if (job.prepared) return true;
    BatchRow report{job.row.number, job.row.address, RowOutcome::Failed, {}, nullptr};
    // With an unsubscribe address the token is drawn first: the texts may
    // name the address, which holds it.
    std::string token, unsubscribe;
    if (batch_.plan.common.listUnsubscribe) {
      auto drawn = generateTrackingToken(batch_.env.random);
      if (!drawn) {
        batch_.stop(BatchStop::Other, drawn.error().message());
        batch_.queue.done();
        return false;
      }
      token = std::move(*drawn);
      unsubscribe = unsubscribeUrl(batch_.config, token);
    }
    auto input = batchInput(batch_.plan, job.row, unsubscribe);
    if (input) input->trackingToken = token;
    if (!input) {
      report.error = input.error().message();
      batch_.report(report);
      batch_.queue.done();
      return false;
    }
    auto prepared = prepareSend(batch_.env, batch_.limiter, batch_.config, *input);
    // Only the limit's refusal passes with time; a count that cannot be kept does not.
    auto atTheLimit = [&] {
      return !prepared && prepared.error().step == SendStep::Admission &&
             isLimitRefusal(prepared.error().error);
    };
    while (atTheLimit() && batch_.plan.flow.waitAtLimit) {
      if (!waitForTheLimit()) {
        batch_.queue.done();
        return false;
      }
      prepared = prepareSend(batch_.env, batch_.limiter, batch_.config, *input);
    }
    if (!prepared) {
      const SendStep step = prepared.error().step;
      if (step == SendStep::Admission || step == SendStep::Token) {
        batch_.stop(atTheLimit() ? BatchStop::RateLimit : BatchStop::Other, prepared.error().error);
      } else {
        report.error = prepared.error().message();
        batch_.report(report);
      }
      batch_.queue.done();
      return false;
    }
    job.prepared = std::move(*prepared);
    // The retries' window is the message's own, not the time it waited for the limit.
    job.firstTry = SteadyClock::now();
    return true;
  }

  // Waits until the hourly limit admits a send, telling the time left, with
  // the connection closed meanwhile (a server drops one left idle that long).
  // False when the batch is stopped while waiting.
  bool waitForTheLimit() {
    settle(delivery_.flush());
    if (delivery_.connected()) settle(delivery_.quit());
    RateLimiter& limiter = getRateLimiter(batch_.limiter, batch_.config);
    const std::string key = rateLimitKey(batch_.config);
    for (;;) {
      if (batch_.stopAsked()) return false;
      const std::chrono::seconds left = admissionWait(limiter, key);
      if (left <= std::chrono::seconds(0)) return true;
      batch_.waiting(left);
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(250)));
    }
  }

  enum class Opened { Yes, Retry, End };

  // Opens the connection for `job`. Retry: the job was settled or went back
  // to the queue, and this connection goes on; End: this connection ends
  // (the job went back to the queue, or the batch stopped).
  Opened connect(BatchJob& job) {
    if (notBefore_ && !batch_.waitUntil(*notBefore_)) {
      batch_.queue.done();
      return Opened::End;
    }
    // The secret is sought once per connection: a password_command runs once.
    Config settings = job.prepared->settings;
    auto secret = smtpSecret(batch_.env, settings);
    if (!secret) {
      batch_.stop(BatchStop::Login, secret.error());
      batch_.queue.done();
      return Opened::End;
    }
    settings.Password = std::move(*secret);
    Status opened = delivery_.open(settings);
    if (opened) {
      busyTries_ = 0;
      notBefore_.reset();
      return Opened::Yes;
    }
    const Error& error = opened.error();
    if (tooManyConnections(error)) {
      if (batch_.dropConnection()) {
        batch_.queue.defer(std::move(job), SteadyClock::now());
        return Opened::End;
      }
      // The last connection waits, and the row counts the refusal.
      notBefore_ = SteadyClock::now() + retryWait(batch_.env, ++busyTries_, batch_.jitter());
      SentEntry entry = attemptEntry(job.prepared->request, rfc3339(batch_.env.now()));
      settleOne(InFlight{std::move(job), std::move(entry)},
                MessageVerdict{0, fail(error), false, false});
      return Opened::Retry;
    }
    const bool login = isSignInFailure(error) || isRefusal(error);
    // A certificate that fails its check will fail the next try as well.
    const BatchStop kind = login                         ? BatchStop::Login
                           : isCertificateFailure(error) ? BatchStop::Other
                                                         : BatchStop::Connect;
    batch_.stop(kind, error);
    batch_.queue.done();
    return Opened::End;
  }

  void send(BatchJob job) {
    const std::size_t tag = nextTag_++;
    SentEntry entry = attemptEntry(job.prepared->request, rfc3339(batch_.env.now()));
    InFlight& flight =
        inFlight_.insert_or_assign(tag, InFlight{std::move(job), std::move(entry)}).first->second;
    settle(delivery_.submit(tag, flight.job.prepared->settings, flight.job.prepared->request));
  }

  void settle(std::vector<MessageVerdict> verdicts) {
    for (MessageVerdict& verdict : verdicts) {
      auto found = inFlight_.find(verdict.tag);
      if (found == inFlight_.end()) continue;
      InFlight flight = std::move(found->second);
      inFlight_.erase(found);
      settleOne(std::move(flight), std::move(verdict));
    }
  }

  void settleOne(InFlight flight, MessageVerdict verdict) {
    BatchJob& job = flight.job;
    const SendRequest& request = job.prepared->request;
    BatchRow report{job.row.number, job.row.address, RowOutcome::Failed, {}, nullptr};
    Status outcome = verdict.verdict;
    if (!outcome) {
      const int code = smtpReplyCode(outcome.error());
      const bool temporary = (code >= 400 && code < 500) || (verdict.lost && !verdict.dataSent);
      if (temporary) {
        job.lastError = outcome.error().message();
        ++job.deferrals;
        const auto now = SteadyClock::now();
        const auto until = job.firstTry + batch_.plan.flow.retryFor;
        if (now < until) {
          const auto wait = retryWait(batch_.env, job.deferrals, batch_.jitter());
          batch_.queue.defer(std::move(job), std::min(now + wait, until));
          return;
        }
        outcome = fail(outcome.error().wrap("deferred"));
        report.outcome = RowOutcome::Deferred;
      } else if (verdict.lost) {
        outcome = fail(std::string(kLostAfterData));
      }
    }
    // The record as written, which a failure does not give back.
    SentEntry recorded = flight.entry;
    auto finished =
        finishAttempt(batch_.env, request, std::move(flight.entry), outcome, batch_.effects);
    if (finished) {
      report.outcome = RowOutcome::Sent;
      report.record = &finished->entry;
      // Without its record the message would be sent again by --resume.
      if (finished->recordError) {
        batch_.stop(BatchStop::Other,
                    fmt::format("the message to {} was sent but not recorded: {}", job.row.address,
                                finished->recordError->message()));
      }
    } else {
      report.error = finished.error().message();
      recorded.Status = "failed";
      recorded.Error = report.error;
      report.record = &recorded;
    }
    batch_.report(report);
    batch_.queue.done();
  }

  Batch& batch_;
  SessionDelivery delivery_;
  std::map<std::size_t, InFlight> inFlight_;
  std::size_t nextTag_ = 0;
  int busyTries_ = 0;
  std::optional<SteadyClock::time_point> notBefore_;
};

}  // namespace

void sendBatchRows(const Environment& env, const Config& config, const BatchPlan& plan,
                   const SuppressedKeys& suppressed, const BatchHooks& hooks,
                   RateLimiterSlot& limiter, SentJournal& journal, BatchTotals& totals) {
  Batch batch(env, config, plan, suppressed, hooks, limiter, journal, totals);
  if (Status opened = batch.openList(); !opened) {
    batch.stop(BatchStop::Other, opened.error().message());
    return;
  }
  std::vector<std::jthread> threads;
  for (int i = 1; i < plan.flow.connections; ++i) {
    auto started = startThread<std::jthread>([&batch] { BatchConnection(batch).run(); });
    if (!started) {
      // The connections started so far see the stop and end; the rows stay
      // unsent, for a resume.
      batch.stop(BatchStop::Other, started.error().message());
      return;
    }
    threads.push_back(std::move(*started));
  }
  BatchConnection(batch).run();
}

}  // namespace postwick
