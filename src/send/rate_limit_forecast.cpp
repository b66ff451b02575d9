#include "send/rate_limit_forecast.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace postwick {

LimitForecast forecastSends(int limit, std::chrono::seconds window,
                            const std::vector<std::chrono::seconds>& ages, std::size_t messages) {
  using std::chrono::seconds;
  // When each of the limit's slots is free next, relative to now.
  std::priority_queue<seconds, std::vector<seconds>, std::greater<>> free;
  // As the limiter counts them: those within the window, the newest `limit`.
  std::vector<seconds> counted;
  for (seconds age : ages) {
    if (age < window) counted.push_back(age);
  }
  std::sort(counted.begin(), counted.end());
  for (seconds age : counted) {
    if (free.size() < static_cast<std::size_t>(limit)) free.push(window - age);
  }
  while (free.size() < static_cast<std::size_t>(limit)) free.push(seconds(0));
  LimitForecast forecast;
  for (std::size_t i = 0; i < messages; ++i) {
    const seconds at = free.top();
    free.pop();
    if (at <= seconds(0)) ++forecast.now;
    forecast.total = std::max(forecast.total, at);
    free.push(at + window);
  }
  return forecast;
}

}  // namespace postwick
