/*
 * Stores unsent messages as one folder per id and answers when each is due or expired. An item is
 * built in a dot-named folder and renamed into view, and from then on envelope.json decides
 * whether it exists: listing, loading and locking all look for it. Work on an item starts with
 * lockOutboxItem; the descriptor it returns must stay open while attempts are added, the delivered
 * mark is set or the item is removed. The functions keep no state in memory, so separate processes
 * coordinate through the files alone.
 */
#include "send/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/json_record.h"

namespace postwick {
namespace {

// One table serves both keepInOutbox and loadOutboxItem, so changing a key here also changes how
// envelopes already on disk are read.
constexpr JsonField<OutboxEnvelope> kEnvelopeFields[] = {
    {"from", &OutboxEnvelope::From},
    {"to", &OutboxEnvelope::To},
    {"subject", &OutboxEnvelope::Subject},
    {"body", &OutboxEnvelope::Body},
    {"tracking_token", &OutboxEnvelope::TrackingToken},
    {"source", &OutboxEnvelope::Source, Written::UnlessEmpty},
    {"created", &OutboxEnvelope::Created},
    {"record_to", &OutboxEnvelope::RecordTo},
    {"record_cc", &OutboxEnvelope::RecordCc, Written::UnlessEmpty},
    {"envelope_id", &OutboxEnvelope::EnvelopeId, Written::UnlessEmpty},
};

constexpr JsonField<OutboxAttempt> kAttemptFields[] = {
    {"at", &OutboxAttempt::At},
    {"error", &OutboxAttempt::Error},
};

constexpr RecordShape kAttemptsShape{
    .list = true, .listName = "the list of attempts", .recordName = "an attempt", .numbered = true};

std::string itemPath(const Environment& env, const std::string& id, std::string_view file) {
  return fmt::format("{}/{}/{}", outboxDir(env), id, file);
}

// An id names one folder: no separators, no leading dot.
bool isItemId(std::string_view id) {
  // Refusing a leading dot rules out "." and ".." and also the hidden folders keepInOutbox is
  // still filling, so outboxIds passes over half-written items.
  return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos;
}

std::string encodeAttempts(const std::vector<OutboxAttempt>& attempts) {
  JsonWriter writer(JsonStyle::Indented);
  writer.beginArray();
  for (const OutboxAttempt& attempt : attempts) {
    writeRecord<OutboxAttempt>(writer, attempt, kAttemptFields);
  }
  writer.endArray();
  return std::move(writer.text());
}

Result<std::vector<OutboxAttempt>> readAttempts(const std::string& path) {
  auto text = readFile(path);
  // Handed on unwrapped, because callers test this error with isNotFound to tell a missing list
  // from an unreadable one.
  if (!text) return fail(text.error());
  std::vector<OutboxAttempt> attempts;
  auto status = decodeRecords<OutboxAttempt>(
      *text, kAttemptFields, kAttemptsShape,
      [&](OutboxAttempt& attempt) { attempts.push_back(std::move(attempt)); });
  if (!status) return fail(status.error().wrap("reading " + path));
  return attempts;
}

Status removeFile(const std::string& path) {
  // A file already gone counts as removed, so a removal that stopped halfway can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(Error::fromErrno("remove " + path, errno));
  }
  return {};
}

}  // namespace

std::string outboxDir(const Environment& env) {
  return env.stateDir + "/outbox";
}

Result<std::string> keepInOutbox(const Environment& env, const OutboxEnvelope& envelope,
                                 std::string_view message, const OutboxAttempt& first) {
  const std::string dir = outboxDir(env);
  if (auto made = makeDirs(dir, 0700); !made) return fail(made.error());
  auto suffix = env.random(4);
  if (!suffix) return fail(suffix.error());
  std::tm utc{};
  const std::time_t created = envelope.Created;
  ::gmtime_r(&created, &utc);
  // UTC in zero-padded, fixed-width fields makes name order equal time order: a Created of 0 gives
  // "19700101T000000-" and the suffix. The random suffix separates messages kept within the same
  // second.
  const std::string id =
      fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}-{}", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, *suffix);
  const std::string hidden = dir + "/." + id;
  // mkdir fails when the name exists, so a clash of ids cannot mix two messages. Returning here
  // also skips the cleanup below, which would delete files this call did not make.
  if (::mkdir(hidden.c_str(), 0700) != 0) return fail(Error::fromErrno("create " + hidden, errno));
  JsonWriter writer(JsonStyle::Indented);
  writeRecord<OutboxEnvelope>(writer, envelope, kEnvelopeFields);
  // Each step runs only if the one before succeeded, so `written` ends up holding the first
  // failure.
  Status written = writeFileAtomic(hidden + "/message", message, 0600);
  if (written) written = writeFileAtomic(hidden + "/envelope.json", writer.text(), 0600);
  if (written) written = writeFileAtomic(hidden + "/attempts.json", encodeAttempts({first}), 0600);
  // The rename stays within one directory and happens in a single step: other runs see either no
  // item or one with all its files.
  if (written && ::rename(hidden.c_str(), (dir + "/" + id).c_str()) != 0) {
    written = fail(Error::fromErrno("rename " + hidden, errno));
  }
  if (!written) {
    // Results are ignored here so that the caller gets the error that caused the cleanup.
    for (const char* file : {"message", "envelope.json", "attempts.json"}) {
      (void)removeFile(hidden + "/" + file);
    }
    ::rmdir(hidden.c_str());
    return fail(written.error());
  }
  // A message told "queued" must outlive a power loss.
  syncFolder(dir);
  return id;
}

Result<std::vector<std::string>> outboxIds(const Environment& env) {
  const std::string dir = outboxDir(env);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) {
    // No folder yet means nothing was ever kept, which is an empty outbox and not a failure.
    if (errno == ENOENT) return std::vector<std::string>{};
    return fail(Error::fromErrno("open " + dir, errno));
  }
  std::vector<std::string> ids;
  while (const dirent* entry = ::readdir(listing.get())) {
    struct stat info {};
    // A folder without an envelope is what an interrupted removal leaves behind, and it is not
    // listed.
    if (isItemId(entry->d_name) &&
        ::stat(fmt::format("{}/{}/envelope.json", dir, entry->d_name).c_str(), &info) == 0) {
      ids.emplace_back(entry->d_name);
    }
  }
  // readdir gives no useful order; sorting the names puts the oldest first, and the suffix decides
  // within one second.
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<OutboxItem> loadOutboxItem(const Environment& env, const std::string& id) {
  const std::string path = itemPath(env, id, "envelope.json");
  const Error absent(fmt::format("no message {} in the outbox", id),
                     std::make_error_code(std::errc::no_such_file_or_directory));
  // A malformed id gets the same answer as an absent one, before any file is read.
  if (!isItemId(id)) return fail(absent);
  auto text = readFile(path);
  if (!text) {
    if (isNotFound(text.error())) return fail(absent);
    return fail(text.error());
  }
  auto envelope = decodeRecord<OutboxEnvelope>(*text, kEnvelopeFields, oneRecord("an envelope"));
  if (!envelope) return fail(envelope.error().wrap("reading " + path));
  OutboxItem item{id, envelope->value_or(OutboxEnvelope{}), {}, false};
  auto attempts = readAttempts(itemPath(env, id, "attempts.json"));
  // A missing attempts.json leaves the list empty, which makes the message due at once; any other
  // read error stops the load.
  if (!attempts && !isNotFound(attempts.error())) return fail(attempts.error());
  if (attempts) item.attempts = std::move(*attempts);
  struct stat info {};
  // Only the existence of the mark counts; markOutboxDelivered writes it empty.
  item.delivered = ::stat(itemPath(env, id, "delivered").c_str(), &info) == 0;
  return item;
}

Result<std::string> outboxMessage(const Environment& env, const std::string& id) {
  return readFile(itemPath(env, id, "message"));
}

Result<std::optional<UniqueFd>> lockOutboxItem(const Environment& env, const std::string& id) {
  if (!isItemId(id)) return std::optional<UniqueFd>();
  const std::string path = itemPath(env, id, "lock");
  // O_CREAT makes the file but not its folder, so ENOENT below means the item is gone. O_CLOEXEC
  // matters because a child process inheriting the descriptor would keep the flock alive after
  // this run closes it.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ENOENT) return std::optional<UniqueFd>();  // taken out meanwhile
    return fail(Error::fromErrno("open " + path, errno));
  }
  // Repeats only when a signal interrupts the call; a lock held elsewhere returns nullopt at once.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    if (errno != EINTR) return fail(Error::fromErrno("lock " + path, errno));
  }
  // Whoever held the lock before may have taken the message out; what this
  // run's open made again goes too.
  struct stat info {};
  // This has to come after the lock is won: between the open and the flock, the previous holder
  // may have delivered and removed the item.
  if (::stat(itemPath(env, id, "envelope.json").c_str(), &info) != 0) {
    ::unlink(path.c_str());
    ::rmdir((outboxDir(env) + "/" + id).c_str());
    return std::optional<UniqueFd>();
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Status addOutboxAttempt(const Environment& env, const std::string& id,
                        const OutboxAttempt& attempt) {
  const std::string path = itemPath(env, id, "attempts.json");
  // The whole list is read, extended and written back, so two runs doing this at once would lose
  // an attempt; hence the lock.
  auto attempts = readAttempts(path);
  if (!attempts && !isNotFound(attempts.error())) return fail(attempts.error());
  std::vector<OutboxAttempt> list = attempts.value_or(std::vector<OutboxAttempt>{});
  list.push_back(attempt);
  return writeFileAtomic(path, encodeAttempts(list), 0600);
}

Status markOutboxDelivered(const Environment& env, const std::string& id) {
  return writeFileAtomic(itemPath(env, id, "delivered"), "", 0600);
}

Status removeOutboxItem(const Environment& env, const std::string& id) {
  // The envelope goes first: without it the message is no longer in the outbox.
  for (const char* file : {"envelope.json", "message", "attempts.json", "delivered", "lock"}) {
    if (auto removed = removeFile(itemPath(env, id, file)); !removed) return removed;
  }
  const std::string dir = outboxDir(env) + "/" + id;
  // A run that opened the lock meanwhile removes the folder when it finds it empty.
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY) {
    return fail(Error::fromErrno("remove " + dir, errno));
  }
  return {};
}

std::int64_t outboxBackoffSeconds(std::size_t attempts) {
  constexpr std::int64_t kSteps[] = {60, 5 * 60, 30 * 60, 2 * 3600};
  // Must precede the lookup: with 0, the unsigned `attempts - 1` would wrap to a huge index.
  if (attempts == 0) return 0;
  // One attempt gives 60 seconds, four give 7200, and five or more give 14400.
  return attempts <= std::size(kSteps) ? kSteps[attempts - 1] : 4 * 3600;
}

std::int64_t nextOutboxAttempt(const OutboxItem& item) {
  if (item.attempts.empty()) return item.envelope.Created;
  // If the second attempt was made at 1000, the message is due at 1000 + 300 = 1300.
  return item.attempts.back().At + outboxBackoffSeconds(item.attempts.size());
}

bool outboxExpired(const OutboxItem& item, std::int64_t now, int expireDays) {
  // Zero and negative settings both mean 5 days, or 432000 seconds; the message expires in the
  // very second that age is reached.
  const std::int64_t days = expireDays > 0 ? expireDays : 5;
  return now - item.envelope.Created >= days * 24 * 3600;
}

}  // namespace postwick
