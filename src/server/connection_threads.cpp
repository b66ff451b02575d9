#include "server/connection_threads.h"

#include <system_error>
#include <thread>

namespace postwick {

void ThreadPerConnection::enqueue(std::function<void()> serve) {
  slots_.acquire();
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  auto run = [this, serve = std::move(serve)] {
    serve();
    slots_.release();
    // The last touch of this object: shutdown() may destroy it right after.
    std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();
  }
}

void ThreadPerConnection::shutdown() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace postwick
