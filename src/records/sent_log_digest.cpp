/*
 * Builds the digest of a sent log and turns it into JSON text and back. DigestBuilder takes the
 * records one by one in log order, keeping totals over all of them but only the last kDigestLatest
 * whole, and take() hands over the result. The caller then fills in the log's stamp and the
 * journal's mark before encodeDigest writes it. decodeDigest reverses that through the same field
 * table, and refuses a text it cannot use in full, so that the digest can be made anew.
 */
#include "records/sent_log_digest.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json_record.h"

namespace postwick {
namespace {

// The file's form: flat, so that one table reads it.
struct DigestFile {
  std::int64_t logDevice = 0;
  std::int64_t logInode = 0;
  std::int64_t logSize = 0;
  std::int64_t logModified = 0;
  std::int64_t logMode = 0;
  std::int64_t journalDevice = 0;
  std::int64_t journalInode = 0;
  std::int64_t foldedBytes = 0;
  std::int64_t count = 0;
  std::int64_t totalSent = 0;
  std::int64_t totalOpens = 0;
  std::int64_t uniqueOpens = 0;
  std::int64_t totalBounces = 0;
  // -1 when the digest was written before these were kept: made anew then.
  std::int64_t hardBounces = -1;
  std::int64_t softBounces = -1;
  std::int64_t complaints = -1;
  std::vector<std::string> recent;
  // Each item is one record's JSON object, kept as text so that the sent log's own reader and
  // writer handle it.
  std::vector<JsonText> latest;
};

// The keys are the format on disk. A key missing from the text leaves its member at the default
// above, so a renamed key silently reads as 0, or as -1 for the three bounce totals.
constexpr JsonField<DigestFile> kDigestFields[] = {
    {"log_device", &DigestFile::logDevice},
    {"log_inode", &DigestFile::logInode},
    {"log_size", &DigestFile::logSize},
    {"log_modified", &DigestFile::logModified},
    {"log_mode", &DigestFile::logMode},
    {"journal_device", &DigestFile::journalDevice},
    {"journal_inode", &DigestFile::journalInode},
    {"folded_bytes", &DigestFile::foldedBytes},
    {"count", &DigestFile::count},
    {"total_sent", &DigestFile::totalSent},
    {"total_opens", &DigestFile::totalOpens},
    {"unique_opens", &DigestFile::uniqueOpens},
    {"total_bounces", &DigestFile::totalBounces},
    {"hard_bounces", &DigestFile::hardBounces},
    {"soft_bounces", &DigestFile::softBounces},
    {"complaints", &DigestFile::complaints},
    {"recent", &DigestFile::recent},
    {"latest", &DigestFile::latest},
};

}  // namespace

// Seconds and nanoseconds become one number, so 5 s and 20 ns give 5'000'000'020; two writes
// within one second can then still differ.
LogStamp stampOf(const struct stat& status) {
  return LogStamp{.exists = true,
                  .device = static_cast<std::int64_t>(status.st_dev),
                  .inode = static_cast<std::int64_t>(status.st_ino),
                  .size = static_cast<std::int64_t>(status.st_size),
                  .modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                              status.st_mtim.tv_nsec,
                  .mode = static_cast<std::int64_t>(status.st_mode)};
}

// stat follows symbolic links, so the stamp is the target's. Two empty stamps are equal: a file
// that stays missing counts as unchanged.
LogStamp stampOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return stampOf(st);
}

std::string digestPath(const std::string& logPath) {
  return logPath + ".digest";
}

void DigestBuilder::add(SentEntry&& entry) {
  ++digest_.count;
  countEntry(digest_.totals, entry);
  // Read before the entry is moved away below. A time that cannot be parsed leaves the record
  // counted but out of `recent`, and one exactly kDigestRecentSeconds old is out too.
  if (auto when = parseRfc3339(entry.Timestamp); when && *when > now_ - kDigestRecentSeconds) {
    digest_.recent.push_back(entry.Timestamp);
  }
  if (digest_.latest.size() < kDigestLatest) {
    digest_.latest.push_back(std::move(entry));
  } else {
    // `latest` is a ring once full. With 50 slots, record 50 (from 0) replaces record 0 in slot 0,
    // record 51 goes to slot 1, and oldest_ is then 2.
    digest_.latest[oldest_] = std::move(entry);
    oldest_ = (oldest_ + 1) % kDigestLatest;
  }
}

SentLogDigest DigestBuilder::take() {
  // Turns the ring back into log order: with oldest_ at 2, record 2 comes first and record 51
  // last. Before the ring is full oldest_ is 0 and nothing moves.
  std::rotate(digest_.latest.begin(), digest_.latest.begin() + static_cast<std::ptrdiff_t>(oldest_),
              digest_.latest.end());
  oldest_ = 0;
  // Moves the digest out, so the builder is not to be used for a second one.
  return std::move(digest_);
}

std::string encodeDigest(const SentLogDigest& d) {
  DigestFile file{.logDevice = d.log.device,
                  .logInode = d.log.inode,
                  .logSize = d.log.size,
                  .logModified = d.log.modified,
                  .logMode = d.log.mode,
                  .journalDevice = d.journalDevice,
                  .journalInode = d.journalInode,
                  .foldedBytes = d.foldedBytes,
                  .count = static_cast<std::int64_t>(d.count),
                  .totalSent = d.totals.totalSent,
                  .totalOpens = d.totals.totalOpens,
                  .uniqueOpens = d.totals.uniqueOpens,
                  .totalBounces = d.totals.totalBounces,
                  .hardBounces = d.totals.hardBounces,
                  .softBounces = d.totals.softBounces,
                  .complaints = d.totals.complaints,
                  .recent = d.recent,
                  .latest = {}};
  for (const SentEntry& entry : d.latest) {
    JsonWriter writer(JsonStyle::Compact);
    writeSentEntry(writer, entry);
    file.latest.push_back(JsonText{std::move(writer.text())});
  }
  JsonWriter writer(JsonStyle::Compact);
  writeRecord<DigestFile>(writer, file, kDigestFields);
  return std::move(writer.text());
}

Result<SentLogDigest> decodeDigest(const std::string& text) {
  auto decoded =
      decodeRecord<DigestFile>(text, kDigestFields, oneRecord("a digest of type object"));
  if (!decoded) return fail(decoded.error());
  if (!*decoded) return fail("an empty digest");
  DigestFile& file = **decoded;
  SentLogDigest d;
  // `exists` is not in the file; inode 0, as an empty stamp has, stands for a missing log.
  d.log = LogStamp{.exists = file.logInode != 0,
                   .device = file.logDevice,
                   .inode = file.logInode,
                   .size = file.logSize,
                   .modified = file.logModified,
                   .mode = file.logMode};
  d.journalDevice = file.journalDevice;
  d.journalInode = file.journalInode;
  d.foldedBytes = file.foldedBytes;
  // Without the lower bound a count of -1 would become a huge unsigned number.
  d.count = static_cast<std::size_t>(std::max<std::int64_t>(0, file.count));
  if (file.hardBounces < 0 || file.softBounces < 0 || file.complaints < 0) {
    return fail("a digest without the bounce totals");
  }
  d.totals = Metrics{.totalSent = file.totalSent,
                     .totalOpens = file.totalOpens,
                     .uniqueOpens = file.uniqueOpens,
                     .totalBounces = file.totalBounces,
                     .hardBounces = file.hardBounces,
                     .softBounces = file.softBounces,
                     .complaints = file.complaints};
  d.recent = std::move(file.recent);
  // Joins the items into one array, "[A,B]" or "[]" for none, so that decodeSentLog reads them as
  // it reads a log. One bad record refuses the whole digest.
  std::string latest = "[";
  for (const JsonText& item : file.latest) {
    if (latest.size() > 1) latest += ',';
    latest += item.text;
  }
  latest += ']';
  auto entries = decodeSentLog(latest);
  if (!entries) return fail(entries.error());
  d.latest = std::move(*entries);
  return d;
}

}  // namespace postwick
