// One line on a terminal that shows how far a send has gone: for one message
// the bytes sent of the total, for a batch the messages done of the total;
// then the rate and the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace postwick {

// Messages up to this size go out too fast for a progress line to help.
inline constexpr std::size_t kProgressThreshold = 1024 * 1024;

// The line's text for `sent` of `total` bytes after `elapsed`.
std::string progressText(std::size_t sent, std::size_t total,
                         std::chrono::duration<double> elapsed);

// The line's text for a batch: `done` of `total` messages, `failed` of them
// failed, after `elapsed`.
std::string batchProgressText(std::size_t done, std::size_t total, std::size_t failed,
                              std::chrono::duration<double> elapsed);

// The batch's line while it waits at the hourly limit: `done` of `total`
// messages, then the time until the next may go.
std::string batchWaitText(std::size_t done, std::size_t total, std::chrono::seconds left);

class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& out) : out_(out) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { erase(); }

  // Redraws the line at most ten times a second; nothing for a message of at
  // most kProgressThreshold bytes.
  void update(std::size_t sent, std::size_t total);
  // Redraws the batch's line at most ten times a second.
  void updateBatch(std::size_t done, std::size_t total, std::size_t failed);
  // Redraws the batch's line as it waits at the limit, at most ten times a second.
  void waitBatch(std::size_t done, std::size_t total, std::chrono::seconds left);
  // Removes the line, when one was drawn, leaving the cursor at its start.
  void erase();

 private:
  using Clock = std::chrono::steady_clock;
  // Whether a redraw is due at `now` (the first call starts the clock).
  bool due(Clock::time_point now);
  void draw(const std::string& text);

  std::ostream& out_;
  Clock::time_point start_{};
  Clock::time_point lastDraw_{};
  bool started_ = false;
  bool drawn_ = false;
};

}  // namespace postwick
