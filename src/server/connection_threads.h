// The HTTP library's task queue, replaced so that every connection is served on
// a thread of its own (the library's pool would make a few slow clients hold up
// everyone), but with a cap: past `ConnectionSlots` connections at once, the
// accept loop waits for one to end and new clients queue in the listen backlog
// instead of the process running out of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <semaphore>

#include <httplib.h>

namespace postwick {

// The connections that may be served at once, shared by the listening sockets
// given the same slots.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::ptrdiff_t count) : free_(count) {}
  void acquire() { free_.acquire(); }
  void release() { free_.release(); }

 private:
  std::counting_semaphore<> free_;
};

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(ConnectionSlots& slots) : slots_(slots) {}
  ~ThreadPerConnection() override { shutdown(); }

  // Waits for a free slot, then runs `serve` on a new thread. If no thread can
  // be made, `serve` runs on the caller's thread rather than dropping the client.
  void enqueue(std::function<void()> serve) override;

  // Waits until every connection this queue started has ended.
  void shutdown() override;

 private:
  ConnectionSlots& slots_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
};

}  // namespace postwick
