#include "base/name_lookup.h"

#include <condition_variable>
#include <mutex>

#include "base/threads.h"

namespace postwick {
namespace {

// What the resolving thread and its caller share; the last of them to let go
// frees it, so a caller that gave up leaves the thread nothing dangling.
struct Pending {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  AddressList found;
};

Error lookupError(const std::string& host, int rc) {
  return Error("lookup " + host + ": " + ::gai_strerror(rc));
}

}  // namespace

Result<AddressList> lookupAddresses(const std::string& host, const std::string& service,
                                    const addrinfo& hints,
                                    std::chrono::steady_clock::time_point deadline) {
  // A numeric address needs no resolver and no thread.
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* list = nullptr;
  const char* port = service.empty() ? nullptr : service.c_str();
  if (::getaddrinfo(host.c_str(), port, &numeric, &list) == 0) return AddressList(list);

  auto pending = std::make_shared<Pending>();
  auto started = startThread([pending, host, service, hints] {
    addrinfo* found = nullptr;
    const int rc =
        ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &found);
    std::lock_guard lock(pending->mu);
    pending->rc = rc;
    pending->found.reset(found);
    pending->finished = true;
    pending->done.notify_all();
  });
  if (!started) return fail(started.error());
  started->detach();
  std::unique_lock lock(pending->mu);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
    return fail(
        Error("lookup " + host + ": timed out", std::make_error_code(std::errc::timed_out)));
  }
  if (pending->rc != 0) return fail(lookupError(host, pending->rc));
  return std::move(pending->found);
}

}  // namespace postwick
