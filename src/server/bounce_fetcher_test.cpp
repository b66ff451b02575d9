#include "server/bounce_fetcher.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_support.h"
#include "server/service_state.h"

namespace postwick {
namespace {

// The fetcher's notes, written from its own thread, are lines of the
// service's error stream taken under the lock the request threads take.
TEST(BounceFetcher, NotesGoToTheServicesErrorStreamWhole) {
  testing::ScratchDir home;
  std::ostringstream errors;
  ServiceState state{makeEnvironment(home.path()), errors};
  // A port nothing listens on: every fetch fails at once.
  const int port = testing::listenOnLoopback().port;
  ::mkdir((home / ".config").c_str(), 0700);
  ::mkdir((home / ".config/postwick").c_str(), 0700);
  testing::spit(state.env.configFile,
                fmt::format(R"({{"host":"127.0.0.1","port":2525,"from":"me@example.org",
"bounce_imap_url":"imaps://127.0.0.1:{}/INBOX","bounce_imap_user":"me",
"bounce_imap_password":"pw","bounce_fetch_minutes":1}})",
                            port));
  std::string text;
  {
    const BounceFetcher fetcher(state.env);
    for (int i = 0; i < 1000 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard lock(state.errMutex);
      text = errors.str();
    }
  }
  EXPECT_NE(text.find(" bounces fetch: Error: "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
}

}  // namespace
}  // namespace postwick
