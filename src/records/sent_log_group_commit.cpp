/*
 * Puts changes from many threads into the sent log's journal in groups, and keeps an index of the
 * tokens in step with it. A caller's change waits in queue_ as a pointer until some thread, acting
 * for all, runs a cycle: lock the log, refresh the index, build the lines, append them at once,
 * then update the index and perhaps fold. seen_ holds the stamps and the journal length the index
 * reflects, which is how refresh() tells what is new. Where both are needed, indexMutex_ is taken
 * before the log's lock; mutex_ guards just the queue and is released while a cycle runs.
 */
#include "records/sent_log_group_commit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "base/test_limits.h"
#include "records/sent_history.h"
#include "records/sent_journal.h"

namespace postwick {
namespace {

// The bytes of the file at `path` from `offset` on: the journal's lines that
// others added, without reading again what the index has.
Result<std::string> readFrom(const std::string& path, std::size_t offset) {
  auto opened = openForReading(path);
  if (!opened) return fail(opened.error());
  if (::lseek(opened->fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(Error::fromErrno("seek " + path, errno));
  }
  return readOpened(*opened, path);
}

}  // namespace

SentLogGroupCommit::SentLogGroupCommit(const Environment& env, std::chrono::microseconds window)
    : env_(env),
      window_(window),
      idleBeforeFold_(testLimit(env, "POSTWICK_TEST_IDLE_FOLD_MS", kIdleBeforeFold.count())) {
  {
    std::lock_guard index(indexMutex_);
    (void)refresh();  // told at the first event
    lastChange_ = std::chrono::steady_clock::now();
  }
  // Started at the end, when the index and stamps that the thread uses are set.
  idleFolder_ = std::jthread([this](std::stop_token stop) { foldWhenIdle(stop); });
}

// Stops the thread without a last fold: lines still in the journal stay there for a later one.
SentLogGroupCommit::~SentLogGroupCommit() {
  idleFolder_.request_stop();
  idle_.notify_all();
}

Status SentLogGroupCommit::append(SentEntry entry) {
  // Lives on this stack while queue_ points to it, which works because submit() returns only once
  // it is done.
  Waiting waiting{.entry = std::move(entry)};
  submit(waiting);
  return waiting.written;
}

Status SentLogGroupCommit::append(SentEvent event) {
  Waiting waiting{.event = std::move(event)};
  submit(waiting);
  return waiting.written;
}

Result<SentLogGroupCommit::Recorded> SentLogGroupCommit::record(std::string_view kind,
                                                                std::string_view token,
                                                                std::size_t link) {
  {
    // An unknown token costs no file while nothing has changed them.
    std::lock_guard index(indexMutex_);
    if (!index_.knows(token) && seenUnchanged()) return Recorded{};
  }
  Waiting waiting{.kind = std::string(kind), .token = std::string(token), .link = link};
  submit(waiting);
  if (!waiting.written) return fail(waiting.written.error());
  // An unknown token or link is no error: it comes back with `known` false.
  return waiting.recorded;
}

std::optional<std::string> SentLogGroupCommit::firstRecipientOf(std::string_view token) {
  std::lock_guard index(indexMutex_);
  // A known token is answered from the index even if the files have changed since. Just an unknown
  // one in changed files is worth taking the log's lock and reading.
  if (index_.knows(token) || seenUnchanged()) return index_.firstRecipientOf(token);
  auto lock = lockSentLog(env_.sentLog);
  if (lock) (void)refresh();
  return index_.firstRecipientOf(token);
}

Status SentLogGroupCommit::fold() {
  std::lock_guard index(indexMutex_);
  auto lock = lockSentLog(env_.sentLog);
  if (!lock) return fail(lock.error());
  (void)refresh();
  Status folded = foldLocked(env_);
  if (folded) unfolded_ = false;
  noteFiles(0);
  return folded;
}

// The thread that finds no cycle running runs the next one, for every change
// waiting at the end of the window, its own among them; the others wait.
void SentLogGroupCommit::submit(Waiting& waiting) {
  std::unique_lock lock(mutex_);
  queue_.push_back(&waiting);
  // If A gathers, a B that arrives during the window joins A's group. A C that arrives during the
  // cycle stays queued, wakes with `done` still false, finds running_ cleared and runs the next
  // cycle itself.
  while (!waiting.done) {
    if (running_) {
      cycleEnded_.wait(lock);
      continue;
    }
    running_ = true;
    lock.unlock();
    // Slept without mutex_, or no other thread could queue its change in the window.
    std::this_thread::sleep_for(window_);
    lock.lock();
    std::vector<Waiting*> group = std::exchange(queue_, {});
    lock.unlock();
    runCycleReportingThrows(group);
    lock.lock();
    // Set under mutex_ after the results, so a waiter that sees `done` sees them too. Once the
    // mutex is released a waiter may return and its Waiting be gone, so no member may be touched
    // after that.
    for (Waiting* member : group) member->done = true;
    running_ = false;
    cycleEnded_.notify_all();
  }
}

// A write that throws must not leave running_ set: every later caller would
// wait for ever. The whole group gets the failure instead.
void SentLogGroupCommit::runCycleReportingThrows(const std::vector<Waiting*>& group) {
  std::string what;
  try {
    runCycle(group);
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  for (Waiting* member : group) member->written = fail("changing the sent log: " + what);
}

void SentLogGroupCommit::runCycle(const std::vector<Waiting*>& group) {
  std::lock_guard index(indexMutex_);
  auto lock = lockSentLog(env_.sentLog);
  if (!lock) {
    for (Waiting* member : group) member->written = fail(lock.error());
    return;
  }
  // A history that cannot be read fails only the events the index has to make; whole records and
  // events are still appended.
  const Status read = refresh();
  const std::string time = rfc3339(env_.now());
  std::string lines;
  std::vector<SentEvent> events;
  std::vector<const SentEntry*> records;
  for (Waiting* member : group) {
    if (member->entry) {
      lines += journalLine(*member->entry);
      records.push_back(&*member->entry);
      continue;
    }
    if (member->event) {
      lines += journalLine(*member->event);
      events.push_back(*member->event);
      continue;
    }
    if (!read) {
      member->written = read;
      continue;
    }
    // The index does not have this group's records yet, as they are added after the append.
    auto event = index_.eventFor(member->kind, member->token, time, member->link);
    // Nothing is written for an unknown token, and its result keeps the defaults.
    if (!event) continue;
    member->recorded.known = true;
    member->recorded.address = event->Address;
    if (event->Event == kEventClick)
      member->recorded.target = index_.linkOf(event->Token, member->link);
    // An unsubscribe that suppresses nobody changes nothing.
    if (event->Event == kEventUnsubscribe && event->Address.empty()) continue;
    lines += journalLine(*event);
    events.push_back(std::move(*event));
  }
  if (lines.empty()) return;
  testCrashPoint(env_, "append-before");
  auto size = appendJournalLocked(env_.sentLog, lines, true, env_.warn);
  if (!size) {
    // How much of the lines reached the file is not known here, so the whole group fails and the
    // next refresh() rebuilds the index from the files.
    for (Waiting* member : group) member->written = fail(size.error());
    seen_.valid = false;
    return;
  }
  testCrashPoint(env_, "append-after");
  // Waits for the append to succeed, so that the index takes in no change the journal lacks.
  for (const SentEntry* entry : records) index_.addRecord(*entry);
  for (const SentEvent& event : events) index_.applyEvent(event);
  lastChange_ = std::chrono::steady_clock::now();
  unfolded_ = true;
  // The index now has the journal up to *size: if 120 bytes are added to 300, the next refresh()
  // starts at 420 and does not count these lines again.
  noteFiles(static_cast<std::size_t>(*size));
  if (foldDue(seen_.log.size, *size)) {
    // A failed fold is just a warning, because the group's lines are already in the journal and
    // its callers have succeeded.
    if (auto folded = foldLocked(env_); !folded) {
      if (env_.warn) {
        env_.warn("Warning: the sent log's journal was not folded into it: " +
                  folded.error().message());
      }
    } else {
      unfolded_ = false;
    }
    noteFiles(0);
  }
}

bool SentLogGroupCommit::seenUnchanged() const {
  return seen_.valid && stampOfPath(env_.sentLog) == seen_.log &&
         stampOfPath(journalPath(env_.sentLog)) == seen_.journal;
}

void SentLogGroupCommit::noteFiles(std::size_t journalRead) {
  seen_.log = stampOfPath(env_.sentLog);
  seen_.journal = stampOfPath(journalPath(env_.sentLog));
  seen_.journalRead = journalRead;
  seen_.valid = true;
}

// Reads what others added since the index last looked: the journal's new lines
// while the log and the journal are the same files, else the whole history.
Status SentLogGroupCommit::refresh() {
  if (seenUnchanged()) return {};
  const LogStamp log = stampOfPath(env_.sentLog);
  const LogStamp journal = stampOfPath(journalPath(env_.sentLog));
  // The log must be unchanged and the journal the same file, no shorter than what was read. A fold
  // changes the log, and so leads to the full reading below.
  if (seen_.valid && log == seen_.log && journal.exists && journal.inode == seen_.journal.inode &&
      journal.device == seen_.journal.device &&
      journal.size >= static_cast<std::int64_t>(seen_.journalRead)) {
    auto added = readFrom(journalPath(env_.sentLog), seen_.journalRead);
    if (added) {
      JournalLines lines = parseJournal(*added, 0);
      index_.addLines(lines);
      seen_.log = log;
      seen_.journal = journal;
      // Advances by the complete lines, not by the bytes read. Of 130 new bytes with 120 in
      // complete lines, the last 10 are read again when the journal next changes.
      seen_.journalRead += lines.complete;
      if (!lines.records.empty() || !lines.events.empty()) {
        lastChange_ = std::chrono::steady_clock::now();
        unfolded_ = true;
      }
      return {};
    }
  }
  // Cleared first, so that a failure below leaves an empty index and the next call tries again.
  seen_.valid = false;
  index_.clear();
  auto history = readSentHistory(env_.sentLog);
  if (!history) return fail(history.error());
  // Filled aside, so that an entry that fails halfway leaves no partial index.
  TokenIndex rebuilt;
  if (Status read = forEachEntryOf(*history, [&](SentEntry& entry) { rebuilt.addRecord(entry); });
      !read) {
    return read;
  }
  index_ = std::move(rebuilt);
  // Stamps from the reading itself, so that they describe the very files the index was built from.
  seen_ = Seen{.log = history->stamp,
               .journal = history->journalStamp,
               .journalRead = history->journal.complete,
               .valid = true};
  // Bytes the log already holds do not count: 500 complete and 500 folded leave nothing to fold,
  // 500 and 300 do.
  unfolded_ = history->journal.complete > history->folded;
  return {};
}

void SentLogGroupCommit::foldWhenIdle(std::stop_token stop) {
  std::unique_lock index(indexMutex_);
  while (!stop.stop_requested()) {
    // Releases indexMutex_ while it waits. The predicate is always false, so just the time limit
    // or a stop ends the wait; with 3000 ms of idle time it looks every second, with 200 ms every
    // 200 ms.
    idle_.wait_for(index, stop,
                   std::min<std::chrono::milliseconds>(idleBeforeFold_, std::chrono::seconds(1)),
                   [] { return false; });
    if (stop.stop_requested()) return;
    if (!unfolded_ || std::chrono::steady_clock::now() - lastChange_ < idleBeforeFold_) continue;
    auto lock = lockSentLog(env_.sentLog);
    if (!lock) continue;
    // Looks again under the log's lock, since another process may have folded the journal
    // meanwhile.
    if (!refresh() || !unfolded_) continue;
    if (auto folded = foldLocked(env_); folded) {
      unfolded_ = false;
    } else {
      // Tried again after another quiet spell, not every second.
      lastChange_ = std::chrono::steady_clock::now();
    }
    noteFiles(0);
  }
}

}  // namespace postwick
