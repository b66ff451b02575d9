// `serve`: the banner, then the service on the loopback addresses (or the one
// address of --host) until listening fails or SIGINT, SIGTERM or SIGHUP asks
// it to stop, which it does in order and then ends by that signal; the outbox
// is flushed every minute meanwhile.
#include <unistd.h>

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

#include <fmt/format.h>

#include "base/clock.h"
#include "base/loopback.h"
#include "base/open_file_limit.h"
#include "base/test_limits.h"
#include "cli/commands.h"
#include "cli/serve_options.h"
#include "cli/stop_signals.h"
#include "config/config.h"
#include "send/outbox_flush.h"
#include "server/bounce_fetcher.h"
#include "server/connection_threads.h"
#include "server/http_server.h"
#include "server/service.h"
#include "server/service_token.h"

namespace postwick {
namespace {

// Connections served at once across the private listening addresses, and
// again on the public one.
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

// How long running requests may take to finish once a stop is asked for.
constexpr std::chrono::seconds kFinishRequests{10};
// How often the wait for the servers looks for a stop signal.
constexpr std::chrono::milliseconds kSignalCheck{100};

// How serving ended: a listener failed (its index), or a signal came.
struct ServeEnd {
  int failed = -1;
  int signal = 0;
};

// Serves on every bound server until one of them fails or a stop signal
// comes, then stops accepting on all and ends the batch's event streams,
// which would hold their connections open. After a failure it waits for
// every connection to end. After a signal it stops the outbox's flushing
// (`outbox`), stops the page's batch after the message in flight and waits
// for it, gives the requests under way up to kFinishRequests to end and takes
// no more; connections kept open for more requests are left to end with the
// process.
ServeEnd serveUntilStopped(std::vector<std::unique_ptr<HttpServer>>& servers, ServiceState& state,
                           const StopSignals& stops, std::jthread& outbox) {
  // Shared with the listeners' threads, which may outlive this call.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    ServeEnd end;
  };
  auto progress = std::make_shared<Progress>();
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    threads.emplace_back([progress, server = servers[i].get(), i] {
      server->listen_after_bind();
      std::lock_guard lock(progress->mutex);
      if (progress->end.failed < 0 && progress->end.signal == 0) {
        progress->end.failed = static_cast<int>(i);
      }
      progress->changed.notify_all();
    });
  }
  ServeEnd end;
  {
    std::unique_lock lock(progress->mutex);
    while (progress->end.failed < 0 && progress->end.signal == 0) {
      progress->changed.wait_for(lock, kSignalCheck);
      if (progress->end.failed < 0) progress->end.signal = stops.caught();
    }
    end = progress->end;
  }
  for (auto& server : servers) server->stop();
  if (end.signal == 0) {
    state.batches.shutdown();
    return end;  // the threads end with their connections
  }
  outbox.request_stop();
  state.batches.close(fmt::format("interrupted by {}", signalName(end.signal)));
  (void)state.requests.close(kFinishRequests);
  for (auto& thread : threads) thread.detach();
  return end;
}

// Tries the outbox's due messages every minute (POSTWICK_TEST_OUTBOX_FLUSH_S
// seconds in a build with the test hooks) until the service stops, noting on
// standard output each message it sent, deferred or gave up. A flush under way
// when the stop comes goes on, so its lines take `outLock`, which every other
// writer to standard output holds while the flusher runs.
std::jthread outboxFlusher(Console& console, const Environment& env, std::mutex& outLock) {
  const auto every = std::chrono::seconds(testLimit(env, "POSTWICK_TEST_OUTBOX_FLUSH_S", 60));
  return std::jthread([&console, &env, &outLock, every](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (true) {
      {
        std::unique_lock lock(mutex);
        (void)wake.wait_for(lock, stop, every, [] { return false; });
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
        std::lock_guard lock(outLock);
        console.out << logTimestamp(env.now()) << " outbox: " << word << ' ' << line.id << ": "
                    << line.detail << std::endl;
      });
    }
  });
}

// Removes the service token file when it goes, so that no way out of the
// service leaves the file behind.
class ServiceTokenFile {
 public:
  explicit ServiceTokenFile(const Environment& env) : env_(env) {}
  ~ServiceTokenFile() { removeServiceToken(env_); }
  ServiceTokenFile(const ServiceTokenFile&) = delete;
  ServiceTokenFile& operator=(const ServiceTokenFile&) = delete;

 private:
  const Environment& env_;
};

}  // namespace

int cmdServe(const Args& args, Console& console, const Environment& env) {
  const ServeOptions options = parseServeOptions(args);
  const bool loopback = options.host.empty() || isLoopbackAddress(options.host);
  const std::string shownHost = options.host.empty() ? "127.0.0.1" : options.host;

  // Each upload stays open until its send is done, so many at once need many
  // files. Up to the hard limit is always allowed; the service runs either way.
  (void)raiseOpenFileLimit();

  // Only this user's programs (and root's) may use the private listener;
  // where other machines can reach it, only with the token as well.
  ServiceAccess access;
  access.owner = ::geteuid();
  access.loopback = loopback;
  std::optional<ServiceTokenFile> tokenFile;
  if (!loopback) {
    auto token = newServiceToken(env);
    if (!token) {
      console.out << "Error: " << token.error().message() << '\n';
      return 1;
    }
    tokenFile.emplace(env);
    access.token = std::move(*token);
  }

  // Noted from here on; serving ends at the first one.
  const StopSignals stops;

  // The service's own copy, for as long as it runs.
  ServiceState state{env, console.err};
  const Service service(state, loopback, options.host, Reach::Private, access);
  const Service publicService(state, false, {}, Reach::Public);
  const auto publicAddress = publicListen(options);
  // The public listener has slots of its own: its clients, anyone on the
  // internet, cannot use up the owner's.
  const auto connections = testLimit(env, "POSTWICK_TEST_SERVE_CONNECTIONS", kMaxServedConnections);
  ConnectionSlots slots(connections);
  ConnectionSlots publicSlots(connections);

  console.out << "📬 Postwick running on http://" << hostPort(shownHost, options.port);
  if (!loopback) console.out << "/?token=" << access.token;
  console.out << '\n';
  if (!loopback) {
    console.out << "Warning: other machines can reach " << hostPort(shownHost, options.port)
                << "; only the token keeps them out, and it travels unencrypted\n";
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
    configure(*server, publicService, publicSlots, env);
    if (Status bound = server->bind(where.host, where.port); !bound) {
      printListenError(console, env, bound.error());
      return 1;
    }
    servers.push_back(std::move(server));
    addresses.push_back(hostPort(where.host, where.port));
  }
  // The bounce mailbox is fetched while the service serves, its notes on the
  // service's error stream; a stop signal does not wait for a fetch under way.
  const BounceFetcher fetcher(state.env);
  std::mutex outLock;
  std::jthread flusher = outboxFlusher(console, env, outLock);
  const ServeEnd end = serveUntilStopped(servers, state, stops, flusher);
  // Sends cut off by the stop leave their uploads; nothing else will remove them.
  state.uploads.removeAll();
  tokenFile.reset();
  // The history's journal goes into sent.json before the process ends.
  (void)state.sentLogChanges.fold();
  if (end.signal == 0) {
    printListenError(console, env,
                     Error("serve " + addresses[static_cast<std::size_t>(end.failed)] +
                           ": accepting connections failed"));
    return 1;
  }
  {
    std::lock_guard lock(outLock);
    console.out << "Stopped by " << signalName(end.signal) << '\n';
    console.out.flush();
  }
  console.err.flush();
  endBySignal(end.signal);
}

}  // namespace postwick
