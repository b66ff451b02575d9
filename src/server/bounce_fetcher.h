// The service's own fetching of the bounce mailbox: with bounce_imap_url set
// and bounce_fetch_minutes above 0, `serve` runs `bounces fetch` at its start
// and then every bounce_fetch_minutes, on a thread of its own, and notes each
// run's results (or its error) as lines through the environment's warn.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/environment.h"

namespace postwick {

class BounceFetcher {
 public:
  // Starts fetching when the configuration asks for it; `env` must outlive
  // the fetcher, and its warn may be called from the fetcher's thread. When
  // no thread can start, notes why and fetches nothing. Builds with the test
  // hooks take the interval in seconds from POSTWICK_TEST_BOUNCE_FETCH_S.
  explicit BounceFetcher(const Environment& env);
  // Waits for a fetch under way to end.
  ~BounceFetcher();
  BounceFetcher(const BounceFetcher&) = delete;
  BounceFetcher& operator=(const BounceFetcher&) = delete;

 private:
  void run(std::stop_token stop, std::chrono::seconds interval);
  void fetchOnce();
  void note(const std::string& text) const;

  const Environment& env_;
  std::mutex mutex_;  // for wake_ only
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace postwick
