// The requests a service is answering, so that a stopping service can let
// them finish and take no new ones, whatever connections stay open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace postwick {

class RequestGate {
 public:
  // Counts a request in; false once the gate is closed.
  bool enter();
  // Counts an entered request out.
  void leave();
  // Takes no new requests from now on and waits until those entered have
  // left or `wait` has passed. True when all have left.
  bool close(std::chrono::milliseconds wait);

 private:
  std::mutex mu_;
  std::condition_variable left_;
  std::size_t inside_ = 0;
  bool closed_ = false;
};

// One request inside the gate for its lifetime, if the gate let it in.
class GatePass {
 public:
  explicit GatePass(RequestGate& gate) : gate_(gate), entered_(gate.enter()) {}
  ~GatePass() {
    if (entered_) gate_.leave();
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  RequestGate& gate_;
  bool entered_;
};

}  // namespace postwick
