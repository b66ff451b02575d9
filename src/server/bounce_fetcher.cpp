/*
 * Fetches bounce mails on a background thread, once at the start and then after each interval. The
 * constructor starts the thread only if a mailbox and a positive interval are configured; run
 * alternates fetchOnce with a wait that a stop request cuts short. Results and errors go to the
 * environment's warnings.
 */
#include "server/bounce_fetcher.h"

#include "base/clock.h"
#include "base/test_limits.h"
#include "base/threads.h"
#include "bounces/fetch_bounces.h"
#include "bounces/verdict_text.h"
#include "config/config.h"
#include "send/bounce_login.h"

namespace postwick {

BounceFetcher::BounceFetcher(const Environment& env) : env_(env) {
  auto config = loadConfig(env_);
  // The interval is fixed here; later changes to it need a new BounceFetcher.
  if (!config || config->BounceImapURL.empty() || config->BounceFetchMinutes <= 0) return;
  const std::chrono::seconds interval(testLimit(env_, "POSTWICK_TEST_BOUNCE_FETCH_S",
                                                std::int64_t{config->BounceFetchMinutes} * 60));
  auto started =
      startThread<std::jthread>([this, interval](std::stop_token stop) { run(stop, interval); });
  if (started) {
    thread_ = std::move(*started);
  } else {
    note("Error: " + started.error().message());
  }
}

BounceFetcher::~BounceFetcher() {
  // Ends the wait early; the jthread member then joins, after any fetch under way. Without a
  // thread this does nothing.
  thread_.request_stop();
}

void BounceFetcher::run(std::stop_token stop, std::chrono::seconds interval) {
  while (!stop.stop_requested()) {
    fetchOnce();
    std::unique_lock lock(mutex_);
    // The predicate stays false, so only the interval or a stop ends the wait.
    wake_.wait_for(lock, stop, interval, [] { return false; });
  }
}

void BounceFetcher::note(const std::string& text) const {
  env_.warn(logTimestamp(env_.now()) + " bounces fetch: " + text);
}

void BounceFetcher::fetchOnce() {
  // The configuration is read anew for each run, as every send reads it.
  auto config = loadConfig(env_);
  if (!config) return note("Error: " + config.error().message());
  auto login = bounceMailboxLogin(env_, *config);
  if (!login) return note("Error: " + login.error().message());
  auto run = BounceRun::start(env_, bounceSeparator(*config), false);
  if (!run) return note("Error: " + run.error().message());
  FetchSettings settings;
  settings.login = std::move(*login);
  settings.moveTo = config->BounceImapMoveTo;
  FetchResult result = fetchBounces(env_, *run, settings);
  // Reported before the status is checked, so messages handled before a failure are still noted.
  for (const HandledMessage& message : result.handled) {
    for (const VerdictLine& line : message.lines) note(lineText(line));
  }
  if (!result.handled.empty()) note(totalsText(result.handled));
  if (!result.status) note("Error: " + result.status.error().message());
}

}  // namespace postwick
