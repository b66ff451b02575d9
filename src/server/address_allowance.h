// How many requests one client address may make per second on the public
// listener: counted in memory for the current second only, so nothing about
// the recipients' addresses outlives that second or reaches a file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace postwick {

inline constexpr int kPublicRequestsPerSecond = 30;

class AddressAllowance {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit AddressAllowance(int perSecond, Clock clock = std::chrono::steady_clock::now)
      : perSecond_(perSecond), clock_(std::move(clock)) {}

  // Counts one request of `address`; false when it is over the allowance of
  // the current second (a refused request counts too).
  bool take(std::string_view address);

 private:
  std::mutex mu_;
  int perSecond_;
  Clock clock_;
  std::chrono::steady_clock::time_point second_{};
  std::map<std::string, int, std::less<>> counts_;  // of the current second
};

}  // namespace postwick
