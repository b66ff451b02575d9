/*
 * Builds the text of a progress line and redraws it in place on a terminal. The text functions are
 * pure and take the elapsed time, while ProgressLine owns the clock: its update methods ask due()
 * whether to redraw and pass the text to draw(). Single messages and batches share the same start
 * time and redraw limit.
 */
#include "cli/progress_line.h"

#include <cmath>

#include <fmt/format.h>

#include "mail/sizes.h"
#include "send/rate_limiter.h"

namespace postwick {

std::string progressText(std::size_t sent, std::size_t total,
                         std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  // A rate of 0 means it is not known yet, either because no time has passed or because nothing
  // was sent; the text then stops before the division by it.
  const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
  std::string text = fmt::format("Sending {} of {}", formatBytes(static_cast<std::int64_t>(sent)),
                                 formatBytes(static_cast<std::int64_t>(total)));
  if (rate <= 0) return text;
  // The sizes are unsigned, so sent beyond total would wrap to a huge number; it counts as nothing
  // left instead.
  const double left = static_cast<double>(total > sent ? total - sent : 0) / rate;
  return text + fmt::format(", {}/s, {:.0f} s left", formatBytes(static_cast<std::int64_t>(rate)),
                            std::ceil(left));
}

std::string batchProgressText(std::size_t done, std::size_t total, std::size_t failed,
                              std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  std::string text = fmt::format("Batch: {} of {} messages", done, total);
  if (failed > 0) text += fmt::format(", {} failed", failed);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  if (rate <= 0) return text;
  const double left = static_cast<double>(total > done ? total - done : 0) / rate;
  return text + fmt::format(", {:.0f}/s, {:.0f} s left", rate, std::ceil(left));
}

std::string batchWaitText(std::size_t done, std::size_t total, std::chrono::seconds left) {
  return fmt::format("Batch: {} of {} messages, waiting for the hourly limit: next in {}", done,
                     total, formatWait(left));
}

bool ProgressLine::due(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    start_ = now;
  } else if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
    return false;
  }
  lastDraw_ = now;
  return true;
}

void ProgressLine::draw(const std::string& text) {
  drawn_ = true;
  // Back to the line's start, the text, then clear what a longer text left.
  out_ << '\r' << text << "\x1b[K" << std::flush;
}

void ProgressLine::update(std::size_t sent, std::size_t total) {
  if (total <= kProgressThreshold) return;
  const Clock::time_point now = Clock::now();
  // due() has to run before start_ is read, because its first call sets it; the elapsed time is
  // then 0 and the line shows no rate.
  if (due(now)) draw(progressText(sent, total, now - start_));
}

void ProgressLine::updateBatch(std::size_t done, std::size_t total, std::size_t failed) {
  const Clock::time_point now = Clock::now();
  if (due(now)) draw(batchProgressText(done, total, failed, now - start_));
}

void ProgressLine::waitBatch(std::size_t done, std::size_t total, std::chrono::seconds left) {
  const Clock::time_point now = Clock::now();
  if (due(now)) draw(batchWaitText(done, total, left));
}

void ProgressLine::erase() {
  if (!drawn_) return;
  out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

}  // namespace postwick
