// The requests a service is answering, so that a stopping service can let
// them finish and take no new ones, whatever connections stay open. A
// request counts from when its handling begins until its answer has been
// written (the HTTP library's logger runs then), each known by its answer
// object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace postwick {

class RequestGate {
 public:
  // Counts the request answered through `answer` in; false once the gate is
  // closed.
  bool enter(const void* answer);
  // Counts it out; nothing for an answer that was not counted in.
  void leave(const void* answer);
  // Takes no new requests from now on and waits until those counted in have
  // left or `wait` has passed. True when all have left.
  bool close(std::chrono::milliseconds wait);

 private:
  std::mutex mu_;
  std::condition_variable left_;
  std::map<const void*, int> inside_;
  bool closed_ = false;
};

}  // namespace postwick
