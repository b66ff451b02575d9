/*
 * Keeps the suppression list in a JSON file and answers whether an address is on it. Changes to
 * the file go through changeList, which holds a lock from reading to writing and writes only when
 * the edit reports a change. Addresses are compared by key and not by spelling, and the spelling
 * added first is the one kept. Loading also merges in what the sent log's journal still holds,
 * which is why a removal has to deal with the journal before the file.
 */
#include "records/suppression.h"

#include <algorithm>
#include <functional>

#include "base/clock.h"
#include "base/files.h"
#include "base/json_record.h"
#include "base/mailbox.h"
#include "base/strings.h"
#include "records/sent_history.h"
#include "records/sent_log.h"

namespace postwick {
namespace {

// Used for reading and writing alike; the order here is the order of the keys in the file.
constexpr JsonField<Suppression> kFields[] = {
    {"address", &Suppression::address},
    {"reason", &Suppression::reason},
    {"time", &Suppression::time},
};

constexpr RecordShape kShape{.list = true,
                             .listName = "the suppression list of type array",
                             .recordName = "a suppression of type object",
                             .numbered = true};

Result<std::vector<Suppression>> decode(const std::string& text) {
  std::vector<Suppression> list;
  auto status = decodeRecords<Suppression>(text, kFields, kShape,
                                           [&](Suppression& read) { list.push_back(read); });
  if (!status) return fail(status.error());
  return list;
}

Result<std::vector<Suppression>> load(const std::string& path) {
  auto text = readFile(path, jsonReadPadding());
  if (!text) {
    // Only a missing file may pass as an empty list. If another failure did, changeList would go
    // on to write a new list over one it could not read.
    if (isNotFound(text.error())) return std::vector<Suppression>{};
    return fail(text.error());
  }
  auto list = decode(*text);
  if (!list) return fail(list.error().wrap("reading " + path));
  return list;
}

// One locked cycle: `change` edits the list and tells whether it changed it;
// the file is written only then.
Result<bool> changeList(const std::string& path,
                        const std::function<bool(std::vector<Suppression>&)>& change) {
  // Locks by the path it is given, here the suppression list's. The lock is held until the
  // function returns; a second writer reading between this load and the write would undo one of
  // the two changes.
  auto lock = lockSentLog(path);
  if (!lock) return fail(lock.error());
  auto list = load(path);
  if (!list) return fail(list.error());
  if (!change(*list)) return false;
  if (auto made = makeDirs(dirName(path), 0700); !made) return fail(made.error());
  if (auto written = writeFileAtomic(path, encodeSuppressions(*list), 0600); !written) {
    return fail(written.error());
  }
  return true;
}

}  // namespace

std::string suppressionPath(const Environment& env) {
  return joinPath({env.stateDir, "suppressed.json"});
}

Result<std::vector<Suppression>> loadSuppressions(const Environment& env) {
  auto list = load(suppressionPath(env));
  if (!list) return fail(list.error());
  auto history = readSentHistory(env.sentLog);
  if (!history) return fail(history.error());
  for (Suppression& pending : pendingSuppressions(*history)) {
    // The list grows inside the loop, so of two pending entries for one mailbox only the first is
    // taken.
    if (isSuppressed(*list, pending.address)) continue;
    pending.address = mailboxOf(pending.address);
    list->push_back(std::move(pending));
  }
  return list;
}

Status addSuppressions(const std::string& path, const std::vector<Suppression>& added) {
  auto changed = changeList(path, [&](std::vector<Suppression>& list) {
    bool any = false;
    for (const Suppression& s : added) {
      // Checks the list as it grows, so a mailbox that occurs twice in `added` goes in once, with
      // the first reason and time.
      if (isSuppressed(list, s.address)) continue;
      list.push_back({mailboxOf(s.address), s.reason, s.time});
      any = true;
    }
    return any;
  });
  if (!changed) return fail(changed.error());
  return {};
}

// Works out the key of one entry after another on every call, which suits a single lookup; for
// many, suppressedKeys does that work once.
bool isSuppressed(const std::vector<Suppression>& list, std::string_view address) {
  const std::string key = addressKey(address);
  return std::any_of(list.begin(), list.end(),
                     [&](const Suppression& s) { return addressKey(s.address) == key; });
}

SuppressedKeys suppressedKeys(const std::vector<Suppression>& list) {
  SuppressedKeys keys;
  for (const Suppression& entry : list) keys.insert(addressKey(entry.address));
  return keys;
}

bool isSuppressed(const SuppressedKeys& keys, std::string_view address) {
  return keys.contains(addressKey(address));
}

Result<bool> suppressAddress(const Environment& env, std::string_view address,
                             std::string_view reason) {
  return changeList(suppressionPath(env), [&](std::vector<Suppression>& list) {
    // Checked inside the locked cycle, so two calls at once cannot both add the mailbox. A later
    // call with another reason changes nothing.
    if (isSuppressed(list, address)) return false;
    list.push_back({mailboxOf(address), std::string(reason), rfc3339(env.now())});
    return true;
  });
}

Result<bool> unsuppressAddress(const Environment& env, std::string_view address) {
  auto history = readSentHistory(env.sentLog);
  if (!history) return fail(history.error());
  for (const SentEvent& event : history->journal.events) {
    if (event.Address.empty() || !sameMailbox(event.Address, address)) continue;
    // Has to come before the removal: an entry left in the journal would be merged back by the
    // next loadSuppressions. One fold is enough, hence the break.
    if (auto folded = foldSentJournal(env); !folded) return fail(folded.error());
    break;
  }
  return changeList(suppressionPath(env), [&](std::vector<Suppression>& list) {
    // Takes out every entry that names the mailbox, however it is spelled.
    return std::erase_if(list,
                         [&](const Suppression& s) { return sameMailbox(s.address, address); }) > 0;
  });
}

std::string encodeSuppressions(const std::vector<Suppression>& list) {
  JsonWriter writer(JsonStyle::Indented);
  writer.beginArray();
  for (const Suppression& entry : list) writeRecord<Suppression>(writer, entry, kFields);
  writer.endArray();
  return std::move(writer.text());
}

}  // namespace postwick
