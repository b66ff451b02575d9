// What the service's handlers share for as long as it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/environment.h"
#include "records/sent_log_cache.h"
#include "records/sent_log_group_commit.h"
#include "send/rate_limiter.h"
#include "server/address_allowance.h"
#include "server/request_gate.h"
#include "server/service_batches.h"
#include "server/stored_uploads.h"

namespace postwick {

// The entries the history answer holds: the most recent ones.
constexpr std::size_t kHistoryWindow = 50;

// How long a cycle of the sent log waits for more changes to go with the first.
constexpr std::chrono::microseconds kGatheringWindow{1000};

struct ServiceState {
  ServiceState(Environment environment, std::ostream& errors)
      : err(errors),
        env(warningToErr(std::move(environment))),
        sentLog(env, kHistoryWindow),
        sentLogChanges(env, kGatheringWindow),
        batches(env) {}

  // The service's error stream (the console's err); request threads share it,
  // so they write to it only through writeErrorLine. First: the warnings of
  // the members below go to it from their construction on.
  std::ostream& err;
  std::mutex errMutex;
  // Resolved once when the service starts.
  Environment env;
  // The one limiter of every send the service makes, on any request thread.
  RateLimiterSlot limiter;
  // The history and the totals, read again only when the log has changed.
  SentLogCache sentLog;
  // Every change the service makes to the log: sends, opens, clicks, bounces
  // and unsubscribes, checked against its index of tokens.
  SentLogGroupCommit sentLogChanges;
  // The batch sent from the page, if any, with its own copy of env.
  ServiceBatches batches;
  // The uploads of the sends under way.
  UploadRegistry uploads;
  // The requests being answered: closed when the service stops.
  RequestGate requests;
  // What each client address may still ask of the public listener this second.
  AddressAllowance publicAllowance{kPublicRequestsPerSecond};

 private:
  // `environment` telling its warnings on the error stream, a line whole,
  // before anything copies it.
  Environment warningToErr(Environment environment) {
    environment.warn = [this](std::string_view line) {
      std::lock_guard lock(errMutex);
      err << line << '\n' << std::flush;
    };
    return environment;
  }
};

// Writes `line` and a line break to the state's error stream, whole: lines of
// concurrent requests never mix.
inline void writeErrorLine(ServiceState& state, std::string_view line) {
  std::lock_guard lock(state.errMutex);
  state.err << line << '\n' << std::flush;
}

}  // namespace postwick
