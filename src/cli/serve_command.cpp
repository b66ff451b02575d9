// `serve`: the banner, then the service on the loopback addresses (or the one
// address of --host) until listening fails, and the outbox flushed every
// minute meanwhile. It never returns otherwise.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/loopback.h"
#include "base/open_file_limit.h"
#include "base/stop_signals.h"
#include "base/test_limits.h"
#include "cli/commands.h"
#include "cli/serve_options.h"
#include "config/config.h"
#include "send/outbox_flush.h"
#include "server/bounce_fetcher.h"
#include "server/connection_threads.h"
#include "server/http_server.h"
#include "server/service.h"

namespace postwick {
namespace {

// Connections served at once across all listening addresses.
constexpr std::ptrdiff_t kMaxServedConnections = 256;
// A client that sends or takes nothing for this long is dropped; a slow upload
// that keeps moving is not.
constexpr time_t kInactivitySeconds = 60;
// How long an idle kept-alive connection waits for its next request, and how
// many requests one connection may carry.
constexpr time_t kKeepAliveSeconds = 30;
constexpr size_t kKeepAliveRequests = 1000;

// The second listener's address, when --public gives one.
std::optional<Result<ListenAddress>> publicListen(const ServeOptions& options) {
  if (options.publicAddress.empty()) return std::nullopt;
  return parseListenAddress(options.publicAddress);
}

// Builds with the test hooks shorten both waits to POSTWICK_TEST_SERVE_IDLE_S
// seconds and the connection cap to POSTWICK_TEST_SERVE_CONNECTIONS
// (base/test_limits.h).
void configure(HttpServer& server, const Service& service, ConnectionSlots& slots,
               const Environment& env) {
  service.install(server);
  const time_t inactivity = testLimit(env, "POSTWICK_TEST_SERVE_IDLE_S", kInactivitySeconds);
  server.set_read_timeout(inactivity);
  server.set_write_timeout(inactivity);
  server.set_keep_alive_timeout(testLimit(env, "POSTWICK_TEST_SERVE_IDLE_S", kKeepAliveSeconds));
  server.set_keep_alive_max_count(kKeepAliveRequests);
  // The library takes ownership of the queue it gets from this factory.
  server.new_task_queue = [&slots] {
    return std::make_unique<ThreadPerConnection>(slots).release();
  };
}

void printListenError(Console& console, const Environment& env, const Error& error) {
  console.err << logTimestamp(env.now()) << ' ' << error.message() << std::endl;
}

// The machine has no IPv6 (the address family is missing, or lo has no ::1).
bool noIPv6(const Error& error) {
  return error.has(std::errc::address_family_not_supported) ||
         error.has(std::errc::address_not_available);
}

// Serves on every bound server until one of them stops, which only a failure
// does; then ends the batch's event streams, which would hold their
// connections open, stops the rest and reports which address failed.
Error serveUntilFailure(std::vector<std::unique_ptr<HttpServer>>& servers,
                        const std::vector<std::string>& addresses, ServiceBatches& batches) {
  std::mutex mutex;
  std::condition_variable stopped;
  int failed = -1;
  std::vector<std::jthread> threads;
  for (size_t i = 0; i < servers.size(); ++i) {
    threads.emplace_back([&, i] {
      servers[i]->listen_after_bind();
      std::lock_guard lock(mutex);
      if (failed < 0) failed = static_cast<int>(i);
      stopped.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return failed >= 0; });
  }
  batches.shutdown();
  for (auto& server : servers) server->stop();
  threads.clear();
  return Error("serve " + addresses[static_cast<size_t>(failed)] +
               ": accepting connections failed");
}

// Tries the outbox's due messages every minute (POSTWICK_TEST_OUTBOX_FLUSH_S
// seconds in a build with the test hooks) until the service stops, noting on
// standard output each message it sent, deferred or gave up.
std::jthread outboxFlusher(Console& console, const Environment& env) {
  const auto every = std::chrono::seconds(testLimit(env, "POSTWICK_TEST_OUTBOX_FLUSH_S", 60));
  return std::jthread([&console, &env, every](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, stop, every, [] { return false; })) return;
      }
      if (stop.stop_requested()) return;
      auto config = loadConfig(env);
      if (!config) continue;  // a send through the page reports it
      (void)flushOutbox(env, *config, false, smtpSubmitDelivery(env), [&](const FlushLine& line) {
        const char* word = line.result == FlushResult::Sent       ? "sent"
                           : line.result == FlushResult::Deferred ? "deferred"
                           : line.result == FlushResult::Failed   ? "failed"
                                                                  : nullptr;
        if (word == nullptr) return;
        std::lock_guard lock(mutex);
        console.out << logTimestamp(env.now()) << " outbox: " << word << ' ' << line.id << ": "
                    << line.detail << std::endl;
      });
    }
  });
}

}  // namespace

int cmdServe(const Args& args, Console& console, const Environment& env) {
  const ServeOptions options = parseServeOptions(args);
  const bool loopback = options.host.empty() || isLoopbackAddress(options.host);
  const std::string shownHost = options.host.empty() ? "127.0.0.1" : options.host;

  // Each upload stays open until its send is done, so many at once need many
  // files. Up to the hard limit is always allowed; the service runs either way.
  (void)raiseOpenFileLimit();

  // The service's own copy, for as long as it runs.
  ServiceState state{env, console.err};
  const Service service(state, loopback, options.host);
  const Service publicService(state, false, {}, Reach::Public);
  const auto publicAddress = publicListen(options);
  ConnectionSlots slots(testLimit(env, "POSTWICK_TEST_SERVE_CONNECTIONS", kMaxServedConnections));

  console.out << "📬 Postwick running on http://" << hostPort(shownHost, options.port) << '\n';
  if (!loopback) {
    console.out << "Warning: anyone who can reach " << hostPort(shownHost, options.port)
                << " can send mail with this configuration\n";
  }
  if (publicAddress && *publicAddress) {
    console.out << "Public tracking routes on http://"
                << hostPort((*publicAddress)->host, (*publicAddress)->port) << '\n';
  }
  console.out << "Press Ctrl+C to stop\n";
  console.out.flush();

  // Loopback by default: both 127.0.0.1 and ::1, since a mail reader may
  // resolve "localhost" in the tracking pixel to either.
  std::vector<std::string> hosts = options.host.empty()
                                       ? std::vector<std::string>{"127.0.0.1", "::1"}
                                       : std::vector<std::string>{options.host};
  std::vector<std::unique_ptr<HttpServer>> servers;
  std::vector<std::string> addresses;
  for (const std::string& host : hosts) {
    auto server = std::make_unique<HttpServer>();
    configure(*server, service, slots, env);
    if (Status bound = server->bind(host, options.port); !bound) {
      if (host == "::1" && noIPv6(bound.error())) continue;
      printListenError(console, env, bound.error());
      return 1;
    }
    servers.push_back(std::move(server));
    addresses.push_back(hostPort(host, options.port));
  }
  if (publicAddress) {
    if (!*publicAddress) {
      printListenError(console, env, publicAddress->error());
      return 1;
    }
    const ListenAddress& where = **publicAddress;
    auto server = std::make_unique<HttpServer>();
    configure(*server, publicService, slots, env);
    if (Status bound = server->bind(where.host, where.port); !bound) {
      printListenError(console, env, bound.error());
      return 1;
    }
    servers.push_back(std::move(server));
    addresses.push_back(hostPort(where.host, where.port));
  }
  // Ctrl+C, kill or a closed terminal folds the history's journal before the
  // process ends by that signal; a second one ends it at once.
  StopSignals stopSignals;
  std::jthread foldOnStop([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (const int signal = stopSignals.caught()) {
        (void)state.sentLogChanges.fold();
        endBySignal(signal);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const BounceFetcher fetcher(env, console.err);
  std::jthread flusher = outboxFlusher(console, env);
  printListenError(console, env, serveUntilFailure(servers, addresses, state.batches));
  return 1;
}

}  // namespace postwick
