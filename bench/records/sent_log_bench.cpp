// Cost of one change of the sent log (an append, an open) against the I/O floor:
// reading the same bytes and atomically rewriting them (write, fsync, rename)
// without parsing. Measured side by side, interleaved, on logs of 1,000, 10,000
// and 100,000 entries.
//   bench_sent_log [FOLDER]   (default: ./bench-sent-log, on the disk under test)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "records/sent_log.h"
#include "records/tracking.h"

namespace {

using namespace postwick;
using Clock = std::chrono::steady_clock;

// A record like the ones sends make: two recipients, a short HTML body with the
// pixel, one attachment, a token, sometimes opened.
SentEntry sampleEntry(size_t i) {
  SentEntry e;
  std::string token = fmt::format("{:032x}", i * 2654435761u);
  e.To = {fmt::format("user{}@example.com", i), "team@example.org"};
  e.Subject = fmt::format("Quarterly report #{} & notes", i);
  e.Body = injectOpenPixel(
      "<html><body><p>Hello,</p><p>please find the report attached. Numbers are "
      "up 3% on the quarter; see the second table for the details.</p></body></html>",
      token);
  if (i % 3 == 0) e.Files = std::vector<std::string>{fmt::format("/home/me/reports/q{}.pdf", i)};
  e.Timestamp = "2025-01-31T14:05:09+01:00";
  e.Status = i % 20 == 0 ? "failed" : "sent";
  if (i % 20 == 0) e.Error = "dial tcp 10.0.0.1:587: connection refused";
  e.TrackingToken = token;
  if (i % 4 == 0) {
    e.OpenCount = 2;
    e.LastOpened = "2025-02-01T08:00:00+01:00";
  }
  return e;
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Aborts the run on the first failure: a benchmark with a failed step means nothing.
template <typename T>
void check(const Result<T>& result) {
  if (!result) {
    fmt::print(stderr, "bench_sent_log: {}\n", result.error().message());
    std::exit(1);
  }
}

double timeOnce(const std::function<void()>& step) {
  auto start = Clock::now();
  step();
  return millis(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = argc > 1 ? argv[1] : "bench-sent-log";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const Environment env = makeEnvironment(std::filesystem::absolute(folder).string());
  const std::string& path = env.sentLog;

  fmt::print("{:>8} {:>8} {:>9} {:>10} {:>6} {:>9} {:>6} {:>9} {:>9}\n", "entries", "MB",
             "floor ms", "append ms", "ratio", "open ms", "ratio", "load ms", "encode ms");
  for (size_t count : {1000, 10000, 100000}) {
    std::vector<SentEntry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) entries.push_back(sampleEntry(i));
    check(saveSentLog(env, entries));
    const std::string openToken = entries[count / 2].TrackingToken;
    const int rounds = count >= 100000 ? 7 : 15;

    std::vector<double> floor, append, open, load, encode;
    for (int r = 0; r < rounds; ++r) {
      floor.push_back(timeOnce([&] {
        auto bytes = readFile(path);
        check(bytes);
        check(writeFileAtomic(path, *bytes, 0600));
      }));
      append.push_back(timeOnce([&] { check(appendSentLog(env, sampleEntry(count + r))); }));
      open.push_back(timeOnce([&] {
        if (!recordOpen(env, openToken)) check(Status(std::unexpected(Error("token not found"))));
      }));
      std::vector<SentEntry> loaded;
      load.push_back(timeOnce([&] {
        auto result = loadSentLog(env);
        check(result);
        loaded = std::move(*result);
      }));
      encode.push_back(timeOnce([&] { (void)encodeSentEntries(loaded, JsonStyle::Indented); }));
    }
    double floorMs = median(floor), appendMs = median(append), openMs = median(open);
    fmt::print("{:>8} {:>8.1f} {:>9.2f} {:>10.2f} {:>6.2f} {:>9.2f} {:>6.2f} {:>9.2f} {:>9.2f}\n",
               count, static_cast<double>(std::filesystem::file_size(path)) / 1e6, floorMs,
               appendMs, appendMs / floorMs, openMs, openMs / floorMs, median(load),
               median(encode));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
