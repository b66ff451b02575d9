/*
 * Counts requests per address under one lock, forgetting all counts once a second has passed since
 * the window opened.
 */
#include "server/address_allowance.h"

namespace postwick {

bool AddressAllowance::take(std::string_view address) {
  std::lock_guard lock(mu_);
  const auto now = clock_();
  if (counts_.empty() || now - second_ >= std::chrono::seconds(1)) {
    counts_.clear();
    second_ = now;
  }
  auto it = counts_.find(address);
  if (it == counts_.end()) it = counts_.emplace(std::string(address), 0).first;
  // With an allowance of 2, the third call counts 3 and is refused.
  return ++it->second <= perSecond_;
}

}  // namespace postwick
