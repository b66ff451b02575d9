// One line on a terminal that shows how far the data of a send has gone:
// bytes sent of the total, the rate and the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace postwick {

// Messages up to this size go out too fast for a progress line to help.
inline constexpr std::size_t kProgressThreshold = 1024 * 1024;

// The line's text for `sent` of `total` bytes after `elapsed`.
std::string progressText(std::size_t sent, std::size_t total, std::chrono::duration<double> elapsed);

class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& out) : out_(out) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { erase(); }

  // Redraws the line at most ten times a second; nothing for a message of at
  // most kProgressThreshold bytes.
  void update(std::size_t sent, std::size_t total);
  // Removes the line, when one was drawn, leaving the cursor at its start.
  void erase();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  Clock::time_point start_{};
  Clock::time_point lastDraw_{};
  bool started_ = false;
  bool drawn_ = false;
};

}  // namespace postwick
