// `postwick queue`: the outbox (send/outbox.h) listed, flushed, shown and
// emptied by hand.
#include <fmt/format.h>

#include "base/clock.h"
#include "base/columns.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "config/config.h"
#include "send/outbox.h"
#include "send/outbox_flush.h"

namespace postwick {
namespace {

constexpr std::string_view kQueueUsage =
    "Usage: postwick queue [list | flush [--all] | show ID | remove ID...]";

// "45s", "12m", "3h5m", "2d4h".
std::string duration(std::int64_t seconds) {
  // A negative span, as when an item's creation time lies ahead of the clock, shows as "0s".
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m", seconds / 60);
  // Smaller units are cut off, not rounded: 11100 s is 3 hours and 300 s over, so "3h5m", and
  // 187200 s is "2d4h".
  if (seconds < 86400) return fmt::format("{}h{}m", seconds / 3600, seconds % 3600 / 60);
  return fmt::format("{}d{}h", seconds / 86400, seconds % 86400 / 3600);
}

// An attempt time that has been reached or passed reads "due"; one 90 s ahead reads "in 1m".
std::string nextAttemptText(const OutboxItem& item, std::int64_t now) {
  const std::int64_t next = nextOutboxAttempt(item);
  return next <= now ? "due" : "in " + duration(next - now);
}

std::string lastError(const OutboxItem& item) {
  return item.attempts.empty() ? "" : item.attempts.back().Error;
}

int listQueue(Console& console, const Environment& env) {
  auto ids = outboxIds(env);
  if (!ids) {
    console.out << "Error: " << ids.error().message() << "\n";
    return 1;
  }
  if (ids->empty()) {
    console.out << "The outbox is empty.\n";
    return 0;
  }
  // Read once, so the ages and the next attempts in the table are measured from the same moment.
  const std::int64_t now = env.now();
  ColumnWriter w;
  w.write("ID\tAge\tTo\tSubject\tLast error\tNext attempt\n");
  std::vector<Error> unreadable;
  for (const std::string& id : *ids) {
    auto item = loadOutboxItem(env, id);
    if (!item) {
      // The ids were read earlier, so an item may have been sent or removed since then. That is
      // normal and leaves the exit status alone; other load errors are kept for after the table.
      if (!isNotFound(item.error())) unreadable.push_back(item.error());
      continue;  // else it left the outbox meanwhile
    }
    w.write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", id, duration(now - item->envelope.Created),
                        join(item->envelope.To, ", "), item->envelope.Subject, lastError(*item),
                        nextAttemptText(*item, now)));
  }
  // Rows are collected in the writer and printed together, and the errors follow, so that they do
  // not break up the columns. One unreadable item makes the status 1 though the rest is listed.
  console.out << w.flush();
  for (const Error& error : unreadable) console.out << "Error: " << error.message() << "\n";
  return unreadable.empty() ? 0 : 1;
}

int flushQueue(const Args& args, Console& console, const Environment& env) {
  bool all = false;
  // All arguments are checked before the configuration is loaded or anything is sent, so a
  // mistyped flag has no effect on the outbox. Repeating `--all` is harmless.
  for (const std::string& arg : args) {
    if (arg != "--all") {
      console.out << "Unknown flag: " << arg << "\n" << kQueueUsage << "\n";
      return 1;
    }
    all = true;
  }
  auto config = loadConfig(env);
  if (!config) {
    console.out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  // The callback prints one line for each result flushOutbox reports; the totals it returns are
  // used for the summary and the exit status.
  auto totals = flushOutbox(env, *config, all, smtpSubmitDelivery(env), [&](const FlushLine& line) {
    switch (line.result) {
      case FlushResult::Sent:
        console.out << fmt::format("sent: {} to {}\n", line.id, line.detail);
        break;
      case FlushResult::Deferred:
        console.out << fmt::format("deferred: {}: {}\n", line.id, line.detail);
        break;
      case FlushResult::Failed:
        console.out << fmt::format("failed: {}: {}\n", line.id, line.detail);
        break;
      case FlushResult::Skipped:
        console.out << fmt::format("skipped: {}: {}\n", line.id, line.detail);
        break;
    }
  });
  if (!totals) {
    console.out << "Error: " << totals.error().message() << "\n";
    return 1;
  }
  console.out << fmt::format("Sent {}, deferred {}, failed {}, skipped {}\n", totals->sent,
                             totals->deferred, totals->failed, totals->skipped);
  // Only failed messages make the command fail. Deferred and skipped ones are reported in the
  // summary but still give 0.
  return totals->failed > 0 ? 1 : 0;
}

int showQueued(const Args& args, Console& console, const Environment& env) {
  if (args.size() != 1) {
    console.out << kQueueUsage << "\n";
    return 1;
  }
  auto item = loadOutboxItem(env, args[0]);
  if (!item) {
    console.out << "Error: " << item.error().message() << "\n";
    return 1;
  }
  // Both the item and its message are loaded before anything is printed, so an error here does not
  // follow half a listing.
  auto message = outboxMessage(env, args[0]);
  if (!message) {
    console.out << "Error: " << message.error().message() << "\n";
    return 1;
  }
  const std::int64_t now = env.now();
  ColumnWriter w;
  w.write("ID:\t" + item->id + "\n");
  w.write("From:\t" + item->envelope.From + "\n");
  w.write("To:\t" + join(item->envelope.To, ", ") + "\n");
  w.write("Subject:\t" + item->envelope.Subject + "\n");
  w.write("Kept since:\t" + rfc3339(item->envelope.Created) + "\n");
  w.write("Next attempt:\t" + nextAttemptText(*item, now) + "\n");
  // One row for each attempt in stored order, so an item that was not tried yet has none.
  for (const OutboxAttempt& attempt : item->attempts) {
    w.write(fmt::format("Attempt:\t{}  {}\n", rfc3339(attempt.At), attempt.Error));
  }
  // The extra newline puts a blank line between the details and the message, as between headers
  // and body.
  console.out << w.flush() << "\n";
  console.out << crlfToLf(*message);
  return 0;
}

int removeQueued(const Args& args, Console& console, const Environment& env) {
  if (args.empty()) {
    console.out << kQueueUsage << "\n";
    return 1;
  }
  int status = 0;
  // Each id is handled by itself: a problem sets the status to 1 and the loop goes on, so `remove
  // A B` still removes B when A is unknown.
  for (const std::string& id : args) {
    auto item = loadOutboxItem(env, id);
    if (!item) {
      console.out << "Error: " << item.error().message() << "\n";
      status = 1;
      continue;
    }
    // Taken before the removal and held to the end of this round, so the item is not deleted while
    // a sender holds its lock.
    auto lock = lockOutboxItem(env, id);
    if (!lock) {
      console.out << "Error: " << lock.error().message() << "\n";
      status = 1;
      continue;
    }
    // The result has two layers: an error means that locking itself failed, an empty optional that
    // someone else holds the lock.
    if (!lock->has_value()) {
      console.out << "Error: " << id << " is being sent now; try again when it is done\n";
      status = 1;
      continue;
    }
    if (auto removed = removeOutboxItem(env, id); !removed) {
      console.out << "Error: " << removed.error().message() << "\n";
      status = 1;
      continue;
    }
    console.out << "✓ Removed " << id << "\n";
  }
  return status;
}

}  // namespace

int cmdQueue(const Args& args, Console& console, const Environment& env) {
  const std::string word = args.empty() ? "list" : args[0];
  // Skips the subcommand word only if there is one; stepping past the start of an empty list would
  // be undefined.
  const Args rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (word == "list" && rest.empty()) return listQueue(console, env);
  if (word == "flush") return flushQueue(rest, console, env);
  if (word == "show") return showQueued(rest, console, env);
  if (word == "remove" || word == "rm") return removeQueued(rest, console, env);
  console.out << "Unknown queue subcommand: " << word << "\n" << kQueueUsage << "\n";
  return 1;
}

}  // namespace postwick
