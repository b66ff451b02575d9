/*
 * Checks the batch options one after the other and fills a BatchFlow with them. An empty text
 * means the option was not given and leaves the struct's default in place. The first bad value
 * ends the work with its error, so the options after it are not looked at.
 */
#include "cli/batch_flow_options.h"

#include <charconv>

#include <fmt/format.h>

#include "batch/retry_backoff.h"

namespace postwick {
namespace {

// A whole number from `low` to `high`, else nullopt.
std::optional<int> wholeNumber(const std::string& text, int low, int high) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "5x" is refused because `end`
  // falls short of the text's end; a number too large for int is refused through `error`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<BatchFlow> batchFlowOptions(const SendOptions& options) {
  BatchFlow flow;
  if (!options.connections.empty()) {
    auto count = wholeNumber(options.connections, 1, kMaxConnections);
    if (!count) {
      return fail(fmt::format("Error: --connections must be from 1 to {}", kMaxConnections));
    }
    flow.connections = *count;
  }
  if (!options.perConnection.empty()) {
    auto count = wholeNumber(options.perConnection, 1, kMaxPerConnection);
    if (!count) {
      return fail(fmt::format("Error: --per-connection must be from 1 to {}", kMaxPerConnection));
    }
    flow.perConnection = *count;
  }
  if (!options.pace.empty()) {
    auto pace = parsePace(options.pace);
    if (!pace) {
      return fail(
          fmt::format("Error: --pace must be N/s, N/m or N/h with N from 1 to {}", kMaxPaceCount));
    }
    flow.pacing = *pace;
  }
  if (!options.retryFor.empty()) {
    auto duration = parseDuration(options.retryFor);
    if (!duration || *duration > kMaxRetryFor) {
      return fail("Error: --retry-for must be from 0 to 24h, such as 90s, 10m or 1h");
    }
    flow.retryFor = *duration;
  }
  flow.waitAtLimit = options.wait;
  return flow;
}

}  // namespace postwick
