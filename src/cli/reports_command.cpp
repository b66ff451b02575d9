// `postwick sent` (also `log`) and `postwick metrics`: reports that only read
// the sent log.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "base/columns.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/long_option.h"
#include "cli/sent_records.h"
#include "records/delivery_stats.h"
#include "records/sent_history.h"

namespace postwick {
namespace {

struct SentOptions {
  std::int64_t count = 10;
  bool opens = false;
  bool bounces = false;
  bool json = false;
  bool csv = false;
  SentFilter filter;
};

bool asksForJson(const Args& args) {
  return std::find(args.begin(), args.end(), "--json") != args.end();
}

// The error line of a report, as a JSON object when JSON was asked for.
int reportFailure(Console& console, bool json, const std::string& line) {
  // Both forms go to console.out, so a caller that parses the JSON finds the error where the
  // report would have been.
  console.out << (json ? encodeErrorObject(line) : line) << '\n';
  return 1;
}

// Unknown arguments are ignored. The word after -n, --to or --batch is always
// its value (or the value joined, as --n=5), and a count that is not a number
// above 0 keeps the count as it was.
SentOptions parseSentOptions(const Args& args) {
  SentOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const LongOption joined = splitLongOption(arg);
    const std::string& name = joined.name;
    if (name == "-n" || name == "--n" || name == "--to" || name == "--batch") {
      const auto given = optionValue(joined, args, i);
      if (!given) break;
      const std::string& value = *given;
      if (name == "--to") {
        options.filter.to = value;
      } else if (name == "--batch") {
        options.filter.batch = value;
      } else if (auto count = parseInteger(value); count && *count > 0) {
        options.count = *count;
      }
    } else if (arg == "--opens") {
      options.opens = true;
    } else if (arg == "--bounces") {
      options.bounces = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--failed") {
      options.filter.failed = true;
    } else if (arg == "--csv") {
      options.csv = true;
    }
  }
  return options;
}

// The number is the place within the entries shown, counted from 1, not the place in the whole
// log.
void printEntry(std::ostream& out, size_t number, const SentEntry& e, const SentOptions& options) {
  out << fmt::format("#{}  [{}] {} -> {}\n", number, e.Timestamp, e.Subject, join(e.To, ", "));
  if (e.Files && !e.Files->empty())
    out << fmt::format("     Files: {} attached\n", e.Files->size());
  // Only the exact word "failed" marks a failure; an entry with any other status is shown as sent.
  if (e.Status == "failed") {
    out << "     \u274c " << e.Error << '\n';
  } else {
    out << "     \u2713 Sent\n";
  }
  // An entry without a tracking token gets no opens line even when --opens was given, rather than
  // a count of 0. The bounces below follow the same rule.
  if (options.opens && !e.TrackingToken.empty()) {
    out << fmt::format("     Opens: {}", e.OpenCount);
    if (!e.LastOpened.empty()) out << fmt::format(" (last: {})", e.LastOpened);
    out << '\n';
  }
  if (options.bounces && !e.TrackingToken.empty()) {
    if (e.BounceCount < 1) {
      out << "     Bounces: 0\n";
    } else {
      out << fmt::format("     Bounces: {} (last: {})\n", e.BounceCount, e.BouncedAt);
    }
  }
  if (!e.WebhookURL.empty()) out << "     Webhook: " << e.WebhookStatus << '\n';
  out << '\n';
}

}  // namespace

namespace {

// `sent show TOKEN [--json]`: the one record with that token, in full.
int showSent(const Args& args, Console& console, const Environment& env) {
  const bool json = asksForJson(args);
  const auto token = std::find_if(args.begin() + 1, args.end(),
                                  [](const std::string& arg) { return arg != "--json"; });
  if (token == args.end()) return reportFailure(console, json, "Usage: postwick sent show TOKEN");
  std::optional<SentEntry> found;
  Status read = forEachSentEntry(env.sentLog, [&](SentEntry& entry) {
    if (!token->empty() && entry.TrackingToken == *token) found = std::move(entry);
  });
  if (!read)
    return reportFailure(console, json, "Error loading sent log: " + read.error().message());
  if (!found) return reportFailure(console, json, "Error: no sent message with token " + *token);
  if (json) {
    JsonWriter writer(JsonStyle::Compact);
    writeSentEntry(writer, *found);
    console.out << writer.text() << '\n';
  } else {
    printSentRecord(console.out, *found);
  }
  return 0;
}

}  // namespace

int cmdSent(const Args& args, Console& console, const Environment& env) {
  if (!args.empty() && args[0] == "show") return showSent(args, console, env);
  SentOptions options = parseSentOptions(args);
  // Only the entries shown are kept, however long the log; the CSV is written
  // as it is read.
  std::size_t total = 0;
  std::deque<SentEntry> window;
  std::string csv = sentCsvHeader();
  Status read = forEachSentEntry(env.sentLog, [&](SentEntry& entry) {
    ++total;
    if (!sentEntryMatches(options.filter, entry)) return;
    if (options.csv) {
      csv += sentCsvRow(entry);
      return;
    }
    window.push_back(std::move(entry));
    if (window.size() > static_cast<std::size_t>(options.count)) window.pop_front();
  });
  if (!read) {
    return reportFailure(console, options.json && !options.csv,
                         "Error loading sent log: " + read.error().message());
  }
  if (options.csv) {
    console.out << csv;
    return 0;
  }
  if (options.json) {
    // The same window as the text report, as an array of records.
    JsonWriter writer(JsonStyle::Compact);
    writer.beginArray();
    for (const SentEntry& entry : window) writeSentEntry(writer, entry);
    writer.endArray();
    console.out << writer.text() << '\n';
    return 0;
  }
  if (total == 0) {
    console.out << "No sent emails yet.\n";
    return 0;
  }
  if (window.empty()) {
    console.out << "No matching sent emails.\n";
    return 0;
  }
  console.out << fmt::format("=== Sent History (last {}) ===\n\n", window.size());
  for (size_t i = 0; i < window.size(); ++i) {
    printEntry(console.out, i + 1, window[i], options);
  }
  return 0;
}

namespace {

// The lines `metrics` prints, which `metrics --all` begins with: the totals,
// then the rates when anything was sent.
void writeMetricLines(ColumnWriter& columns, const Metrics& m) {
  columns.write("=== Delivery Metrics ===\n");
  columns.write(fmt::format("Total sent:\t{}\n", m.totalSent));
  columns.write(fmt::format("Total opens:\t{}\n", m.totalOpens));
  columns.write(fmt::format("Unique opens:\t{}\n", m.uniqueOpens));
  columns.write(fmt::format("Total bounces:\t{}\n", m.totalBounces));
  if (m.totalSent > 0) {
    const auto sent = static_cast<double>(m.totalSent);
    columns.write(
        fmt::format("Open rate:\t{:.1f}%\n", static_cast<double>(m.uniqueOpens) / sent * 100));
    columns.write(
        fmt::format("Bounce rate:\t{:.1f}%\n", static_cast<double>(m.totalBounces) / sent * 100));
  }
  columns.write(fmt::format("Hard bounces:\t{}\n", m.hardBounces));
  columns.write(fmt::format("Soft bounces:\t{}\n", m.softBounces));
  columns.write(fmt::format("Complaints:\t{}\n", m.complaints));
}

// `metrics --all`: the lines of `metrics`, then clicks, the click rate,
// unsubscribes and suppressed addresses; with --json, the totals of /api/stats.
int printAllMetrics(Console& console, const Environment& env, bool json) {
  auto stats = collectStats(env);
  if (!stats) {
    return reportFailure(console, json, "Error loading sent log: " + stats.error().message());
  }
  const DeliveryStats& s = *stats;
  if (json) {
    console.out << statsTotalsJson(s) << '\n';
    return 0;
  }
  ColumnWriter columns;
  writeMetricLines(columns, Metrics{.totalSent = s.sends,
                                    .totalOpens = s.opens,
                                    .uniqueOpens = s.uniqueOpens,
                                    .totalBounces = s.bounces,
                                    .hardBounces = s.bounces,
                                    .softBounces = s.softBounces,
                                    .complaints = s.complaints});
  columns.write(fmt::format("Total clicks:\t{}\n", s.clicks));
  if (s.sends > 0) columns.write(fmt::format("Click rate:\t{:.1f}%\n", s.clickRate()));
  columns.write(fmt::format("Unsubscribes:\t{}\n", s.unsubscribes));
  columns.write(fmt::format("Suppressed:\t{}\n", s.suppressed));
  console.out << columns.flush();
  return 0;
}

}  // namespace

int cmdMetrics(const Args& args, Console& console, const Environment& env) {
  const bool json = asksForJson(args);
  if (std::find(args.begin(), args.end(), "--all") != args.end()) {
    return printAllMetrics(console, env, json);
  }
  // From the digest kept with the log and the journal, not the whole log.
  auto log = viewSentLog(env);
  if (!log) {
    return reportFailure(console, json, "Error loading sent log: " + log.error().message());
  }
  const Metrics& m = log->totals;
  if (json) {
    console.out << metricsJson(m) << '\n';
    return 0;
  }
  ColumnWriter columns;
  writeMetricLines(columns, m);
  console.out << columns.flush();
  return 0;
}

}  // namespace postwick
