#include "server/request_gate.h"

namespace postwick {

bool RequestGate::enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void RequestGate::leave() {
  std::lock_guard lock(mu_);
  --inside_;
  left_.notify_all();
}

bool RequestGate::close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  closed_ = true;
  return left_.wait_for(lock, wait, [this] { return inside_ == 0; });
}

}  // namespace postwick
