// Drives the delivery-record functions from end-to-end tests, which need many
// processes and threads working on one log and webhook calls without real waits.
//   records_driver append COUNT TAG THREADS [BODY_BYTES]
//   records_driver open TOKEN COUNT THREADS
//   records_driver webhook URL TOKEN SUBJECT TIMESTAMP TO...
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "records/sent_log.h"
#include "records/tracking.h"
#include "send/webhook.h"

namespace {

using namespace postwick;

// Runs `work(thread)` on `threads` threads at once.
template <typename Work>
void onThreads(int threads, Work work) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& thread : pool) thread.join();
}

// Appends COUNT entries per thread, subject "TAG/thread/i"; prints the failures.
int append(const Environment& env, const std::vector<std::string>& args) {
  int count = std::stoi(args.at(0));
  const std::string& tag = args.at(1);
  int threads = std::stoi(args.at(2));
  std::string body(args.size() > 3 ? std::stoul(args[3]) : 0, 'b');
  std::atomic<int> failures = 0;
  onThreads(threads, [&](int thread) {
    for (int i = 0; i < count; ++i) {
      SentEntry entry;
      entry.To = {"to@example.com"};
      entry.Subject = tag + "/" + std::to_string(thread) + "/" + std::to_string(i);
      entry.Body = body;
      entry.Status = "sent";
      entry.TrackingToken = entry.Subject;
      if (auto status = appendSentLog(env, entry); !status) {
        std::cerr << status.error().message() << "\n";
        ++failures;
      }
    }
  });
  std::cout << "failures " << failures << "\n";
  return failures == 0 ? 0 : 1;
}

// Records COUNT opens of TOKEN per thread; prints how many found the record.
int open(const Environment& env, const std::vector<std::string>& args) {
  const std::string& token = args.at(0);
  int count = std::stoi(args.at(1));
  int threads = std::stoi(args.at(2));
  std::atomic<int> found = 0;
  onThreads(threads, [&](int) {
    for (int i = 0; i < count; ++i) found += recordOpen(env, token) ? 1 : 0;
  });
  std::cout << "found " << found << "\n";
  return 0;
}

// Prints the waits asked for (instead of sleeping) and the outcome.
int webhook(const Environment& env, const std::vector<std::string>& args) {
  webhookPayload payload{"email.sent", args.at(1), {args.begin() + 4, args.end()},
                         args.at(2),   args.at(3), "sent"};
  std::string waits;
  std::string outcome = sendWebhook(env, args.at(0), payload, [&](std::chrono::seconds pause) {
    waits += " " + std::to_string(pause.count());
  });
  std::cout << "waits:" << waits << "\noutcome: " << outcome << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  std::string command = args.front();
  args.erase(args.begin());
  const Environment env = processEnvironment();
  if (command == "append") return append(env, args);
  if (command == "open") return open(env, args);
  if (command == "webhook") return webhook(env, args);
  return 2;
}
