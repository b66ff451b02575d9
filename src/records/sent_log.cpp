#include "records/sent_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/huge_pages.h"
#include "base/strings.h"

namespace postwick {
namespace {

namespace dom = simdjson::dom;

// The keys of SentEntry in file order; the decoder maps a key to its index.
constexpr std::array<std::string_view, 16> kKeys = {
    "to",
    "subject",
    "body",
    "files",
    "timestamp",
    "status",
    "error",
    "webhook_url",
    "webhook_status",
    "webhook_attempts",
    "tracking_token",
    "open_count",
    "last_opened",
    "bounce_count",
    "bounced_at",
    "unique_opens",
};

// The index of the field that `key` names: an exact match first, then one
// without regard to ASCII letter case; -1 for an unknown key.
int fieldIndex(std::string_view key) {
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (equalFoldAscii(kKeys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

std::string_view typeName(dom::element_type type) {
  switch (type) {
    case dom::element_type::ARRAY:
      return "array";
    case dom::element_type::OBJECT:
      return "object";
    case dom::element_type::STRING:
      return "string";
    case dom::element_type::BOOL:
      return "bool";
    case dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

// `part` names the place within the field, such as " element".
Error decodeError(dom::element value, std::string_view wanted, std::string_view key,
                  std::string_view part = "") {
  return Error(fmt::format("cannot decode {} into field \"{}\"{} of type {}",
                           typeName(value.type()), key, part, wanted));
}

// Null leaves `out` as it is, like an absent key.
Status decodeString(dom::element value, std::string_view key, std::string& out) {
  if (value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return fail(decodeError(value, "string", key));
  }
  out.assign(text);
  return {};
}

Status decodeInteger(dom::element value, std::string_view key, std::int64_t& out) {
  switch (value.type()) {
    case dom::element_type::NULL_VALUE:
      return {};
    case dom::element_type::INT64:
      out = value.get_int64().value_unsafe();
      return {};
    case dom::element_type::UINT64:  // only produced above the int64 range
      return fail(fmt::format("number {} out of range for field \"{}\"",
                              value.get_uint64().value_unsafe(), key));
    default:
      return fail(decodeError(value, "integer", key));
  }
}

// Null gives nullopt; a null element gives an empty text.
Status decodeList(dom::element value, std::string_view key,
                  std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    return fail(decodeError(value, "list of strings", key));
  }
  std::vector<std::string> list;
  list.reserve(array.size());
  for (dom::element item : array) {
    std::string_view text;
    if (item.is_null()) {
      list.emplace_back();
    } else if (item.get_string().get(text) == simdjson::SUCCESS) {
      list.emplace_back(text);
    } else {
      return fail(decodeError(item, "string", key, " element"));
    }
  }
  out = std::move(list);
  return {};
}

Status decodeList(dom::element value, std::string_view key, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> list;
  if (auto status = decodeList(value, key, list); !status) return status;
  out = list ? std::move(*list) : std::vector<std::string>();
  return {};
}

Status decodeField(int index, dom::element value, std::string_view key, SentEntry& entry) {
  switch (index) {
    case 0:
      return decodeList(value, key, entry.To);
    case 1:
      return decodeString(value, key, entry.Subject);
    case 2:
      return decodeString(value, key, entry.Body);
    case 3:
      return decodeList(value, key, entry.Files);
    case 4:
      return decodeString(value, key, entry.Timestamp);
    case 5:
      return decodeString(value, key, entry.Status);
    case 6:
      return decodeString(value, key, entry.Error);
    case 7:
      return decodeString(value, key, entry.WebhookURL);
    case 8:
      return decodeString(value, key, entry.WebhookStatus);
    case 9:
      return decodeInteger(value, key, entry.WebhookAttempts);
    case 10:
      return decodeString(value, key, entry.TrackingToken);
    case 11:
      return decodeInteger(value, key, entry.OpenCount);
    case 12:
      return decodeString(value, key, entry.LastOpened);
    case 13:
      return decodeInteger(value, key, entry.BounceCount);
    case 14:
      return decodeString(value, key, entry.BouncedAt);
    case 15:
      return decodeList(value, key, entry.UniqueOpens);
    default:
      return {};  // unknown keys are skipped
  }
}

// Members are applied in document order, so of two keys naming one field the
// later wins. A null element is an entry with every field empty.
Status decodeEntry(dom::element value, SentEntry& entry) {
  if (value.is_null()) return {};
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return fail(Error(fmt::format("cannot decode {} into a sent entry", typeName(value.type()))));
  }
  for (dom::key_value_pair member : object) {
    if (auto status = decodeField(fieldIndex(member.key), member.value, member.key, entry);
        !status) {
      return status;
    }
  }
  return {};
}

// Decodes the log's text and hands each entry to `visit`, in file order. Entries
// go one at a time, so a caller that streams them on needs no memory for all.
Status forEachEntry(simdjson::padded_string_view text,
                    const std::function<void(SentEntry&)>& visit) {
  dom::parser parser;
  // The parser's tape (8 bytes a slot, one slot per byte of input at most) and
  // string buffer (5/3 of the input) are filled as it goes: see adviseHugePages.
  if (parser.allocate(text.length()) == simdjson::SUCCESS) {
    adviseHugePages(parser.doc.tape.get(), (text.length() + 3) * sizeof(std::uint64_t));
    adviseHugePages(parser.doc.string_buf.get(), 5 * text.length() / 3);
  }
  dom::element root;
  if (auto code = parser.parse(text).get(root); code != simdjson::SUCCESS) {
    return fail(simdjson::error_message(code));
  }
  if (root.is_null()) return {};
  dom::array array;
  if (root.get_array().get(array) != simdjson::SUCCESS) {
    return fail(Error(
        fmt::format("cannot decode {} into the list of sent entries", typeName(root.type()))));
  }
  size_t index = 0;
  for (dom::element item : array) {
    SentEntry entry;
    if (auto status = decodeEntry(item, entry); !status) {
      return fail(status.error().wrap(fmt::format("entry {}", index + 1)));
    }
    visit(entry);
    ++index;
  }
  return {};
}

Result<std::vector<SentEntry>> decodePadded(simdjson::padded_string_view text) {
  std::vector<SentEntry> entries;
  auto status = forEachEntry(text, [&](SentEntry& entry) { entries.push_back(std::move(entry)); });
  if (!status) return fail(status.error());
  return entries;
}

// Holds the exclusive lock of the log until destroyed (closing the descriptor
// releases it).
Result<UniqueFd> lockSentLog(const std::string& logPath) {
  const std::string path = logPath + ".lock";
  if (auto status = makeDirs(dirName(path), 0700); !status) return fail(status.error());
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(Error::fromErrno("lock " + path, errno));
  }
  return fd;
}

// Writes the log; the caller holds the lock.
Status writeSentLog(const std::string& path, std::string_view text) {
  if (auto status = makeDirs(dirName(path), 0700); !status) return status;
  return writeFileAtomic(path, text, 0600);
}

// The log's text with room for the parser's padding; nullopt when there is no log.
Result<std::optional<std::string>> readLog(const std::string& path) {
  auto text = readFile(path, simdjson::SIMDJSON_PADDING);
  if (!text) {
    if (isNotFound(text.error())) return std::nullopt;
    return fail(text.error());
  }
  return std::move(*text);
}

struct CycleResult {
  bool changed = false;
  Status written;  // the write's outcome when `changed`
};

// One locked read-change-write cycle. The log streams from its old text to the
// new one entry by entry, so a large log costs little more memory than its two
// texts: each entry passes through `change` (true when it changed it), then
// `extra`, when given, is added at the end. Nothing is written unless an entry
// changed or one is added. The error is a failure to load the log, which leaves
// the file untouched.
Result<CycleResult> runCycle(const std::string& path,
                             const std::function<bool(SentEntry&)>& change,
                             const SentEntry* extra) {
  auto lock = lockSentLog(path);
  if (!lock) return fail(lock.error());
  auto text = readLog(path);
  if (!text) return fail(text.error());

  CycleResult result;
  result.changed = extra != nullptr;
  JsonWriter writer(JsonStyle::Indented);
  // The new text is about as long as the old one: one allocation holds it.
  writer.text().reserve((*text ? (*text)->size() : 0) + 64 * 1024);
  adviseHugePages(writer.text().data(), writer.text().capacity());
  writer.beginArray();
  if (*text) {
    auto status = forEachEntry(simdjson::padded_string_view(**text, (*text)->capacity()),
                               [&](SentEntry& entry) {
                                 if (change(entry)) result.changed = true;
                                 writeSentEntry(writer, entry);
                               });
    if (!status) return fail(status.error().wrap("parsing " + path));
  }
  if (!result.changed) return result;
  if (extra != nullptr) writeSentEntry(writer, *extra);
  writer.endArray();
  result.written = writeSentLog(path, writer.text());
  return result;
}

}  // namespace

Result<std::vector<SentEntry>> loadSentLog(const Environment& env) {
  const std::string& path = env.sentLog;
  auto text = readLog(path);
  if (!text) return fail(text.error());
  if (!*text) return std::vector<SentEntry>();
  auto entries = decodePadded(simdjson::padded_string_view(**text, (*text)->capacity()));
  if (!entries) return fail(entries.error().wrap("parsing " + path));
  return entries;
}

Result<std::vector<SentEntry>> decodeSentLog(std::string_view text) {
  simdjson::padded_string padded(text);
  return decodePadded(padded);
}

Result<bool> updateSentLog(const Environment& env,
                           const std::function<bool(SentEntry&)>& change) {
  auto result = runCycle(env.sentLog, change, nullptr);
  if (!result) return fail(result.error());
  return result->changed;
}

Status appendSentLog(const Environment& env, SentEntry entry) {
  auto result = runCycle(env.sentLog, [](SentEntry&) { return false; }, &entry);
  if (!result) return fail(result.error());
  return result->written;
}

Status saveSentLog(const Environment& env, const std::vector<SentEntry>& entries) {
  auto lock = lockSentLog(env.sentLog);
  if (!lock) return fail(lock.error());
  return writeSentLog(env.sentLog, encodeSentEntries(entries, JsonStyle::Indented));
}

void writeSentEntry(JsonWriter& w, const SentEntry& e) {
  auto text = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) w.key(key), w.value(value);
  };
  auto number = [&](std::string_view key, std::int64_t value) {
    if (value != 0) w.key(key), w.value(value);
  };
  w.beginObject();
  w.key("to"), w.value(e.To);
  w.key("subject"), w.value(e.Subject);
  w.key("body"), w.value(e.Body);
  w.key("files");
  if (e.Files) {
    w.value(*e.Files);
  } else {
    w.null();
  }
  w.key("timestamp"), w.value(e.Timestamp);
  w.key("status"), w.value(e.Status);
  text("error", e.Error);
  text("webhook_url", e.WebhookURL);
  text("webhook_status", e.WebhookStatus);
  number("webhook_attempts", e.WebhookAttempts);
  text("tracking_token", e.TrackingToken);
  number("open_count", e.OpenCount);
  text("last_opened", e.LastOpened);
  number("bounce_count", e.BounceCount);
  text("bounced_at", e.BouncedAt);
  if (!e.UniqueOpens.empty()) w.key("unique_opens"), w.value(e.UniqueOpens);
  w.endObject();
}

std::string encodeSentEntries(const std::vector<SentEntry>& entries, JsonStyle style) {
  JsonWriter writer(style);
  // Reserving close to the final size spares copies of a large log as it grows.
  size_t estimate = 2;
  for (const auto& e : entries) {
    estimate += 400 + e.Subject.size() + e.Body.size() + e.Error.size() + e.WebhookURL.size();
    for (const auto& text : e.To) estimate += text.size() + 16;
    if (e.Files) {
      for (const auto& text : *e.Files) estimate += text.size() + 16;
    }
  }
  writer.text().reserve(estimate + estimate / 8);
  writer.beginArray();
  for (const auto& entry : entries) writeSentEntry(writer, entry);
  writer.endArray();
  return std::move(writer.text());
}

}  // namespace postwick
