/*
 * Counts requests under way by answer address, so that closing can turn away new ones and wait for
 * the rest.
 */
#include "server/request_gate.h"

namespace postwick {

bool RequestGate::enter(const void* answer) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++inside_[answer];
  return true;
}

void RequestGate::leave(const void* answer) {
  std::lock_guard lock(mu_);
  auto it = inside_.find(answer);
  if (it == inside_.end()) return;
  if (--it->second == 0) inside_.erase(it);
  left_.notify_all();
}

bool RequestGate::close(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  closed_ = true;
  // False when the wait runs out first; the gate stays closed either way.
  return left_.wait_for(lock, wait, [this] { return inside_.empty(); });
}

}  // namespace postwick
