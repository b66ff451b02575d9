#include "base/json_record.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "base/huge_pages.h"
#include "base/strings.h"

namespace postwick::json_record {
namespace {

bool isEmpty(const std::string* value) {
  return value->empty();
}
bool isEmpty(const int* value) {
  return *value == 0;
}
bool isEmpty(const std::int64_t* value) {
  return *value == 0;
}
bool isEmpty(const std::vector<std::string>* value) {
  return value->empty();
}
bool isEmpty(const std::vector<std::int64_t>* value) {
  return value->empty();
}
bool isEmpty(const std::optional<std::vector<std::string>>* value) {
  return !value->has_value();
}
bool isEmpty(const std::vector<JsonText>* value) {
  return value->empty();
}
bool isEmpty(const bool* value) {
  return !*value;
}

void writeValue(JsonWriter& writer, const std::string* value) {
  writer.value(*value);
}
void writeValue(JsonWriter& writer, const int* value) {
  writer.value(std::int64_t{*value});
}
void writeValue(JsonWriter& writer, const std::int64_t* value) {
  writer.value(*value);
}
void writeValue(JsonWriter& writer, const std::vector<std::string>* value) {
  writer.value(*value);
}
void writeValue(JsonWriter& writer, const std::vector<std::int64_t>* value) {
  writer.beginArray();
  for (std::int64_t item : *value) writer.value(item);
  writer.endArray();
}
void writeValue(JsonWriter& writer, const std::optional<std::vector<std::string>>* value) {
  if (*value) {
    writer.value(**value);
  } else {
    writer.null();
  }
}
void writeValue(JsonWriter& writer, const bool* value) {
  writer.value(*value);
}
void writeValue(JsonWriter& writer, const std::vector<JsonText>* value) {
  writer.beginArray();
  for (const auto& item : *value) writer.raw(item.text);
  writer.endArray();
}

// The index of the key that `name` matches: exactly first, then without regard
// to ASCII letter case; -1 for none.
int keyIndex(std::span<const std::string_view> keys, std::string_view name) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == name) return static_cast<int>(i);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (equalFoldAscii(keys[i], name)) return static_cast<int>(i);
  }
  return -1;
}

namespace dom = simdjson::dom;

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

Error intoError(dom::element value, std::string_view what) {
  return Error(fmt::format("cannot decode {} into {}", typeName(value.type()), what));
}

// `part` names the place within the field, such as " element".
Error typeError(dom::element value, std::string_view key, std::string_view wanted,
                std::string_view part = "") {
  return Error(fmt::format("cannot decode {} into field \"{}\"{} of type {}",
                           typeName(value.type()), key, part, wanted));
}

Error numberOutOfRange(std::string_view number, std::string_view key) {
  return Error(fmt::format("number {} out of range for field \"{}\"", number, key));
}

// Null leaves a text or number as it is, like an absent key.
Status assign(std::string* member, dom::element value, std::string_view key) {
  if (value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return fail(typeError(value, key, "string"));
  }
  member->assign(text);
  return {};
}

// Null leaves a flag as it is.
Status assign(bool* member, dom::element value, std::string_view key) {
  if (value.is_null()) return {};
  if (value.get_bool().get(*member) != simdjson::SUCCESS) {
    return fail(typeError(value, key, "boolean"));
  }
  return {};
}

template <typename Int>
Status assign(Int* member, dom::element value, std::string_view key)
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
{
  using Limits = std::numeric_limits<Int>;
  switch (value.type()) {
    case dom::element_type::NULL_VALUE:
      return {};
    case dom::element_type::INT64: {
      std::int64_t number = value.get_int64().value_unsafe();
      if (number < Limits::min() || number > Limits::max()) {
        return fail(numberOutOfRange(fmt::format_int(number).str(), key));
      }
      *member = static_cast<Int>(number);
      return {};
    }
    case dom::element_type::UINT64:  // only produced above the int64 range
      return fail(numberOutOfRange(fmt::format_int(value.get_uint64().value_unsafe()).str(), key));
    default:
      return fail(typeError(value, key, "integer"));
  }
}

// Null empties the list; a null element is an empty text.
template <typename List>
Status assign(List* member, dom::element value, std::string_view key)
  requires(!std::is_integral_v<List>)
{
  if (value.is_null()) {
    *member = List();
    return {};
  }
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    return fail(typeError(value, key, "list of strings"));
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
      return fail(typeError(item, key, "string", " element"));
    }
  }
  *member = std::move(list);
  return {};
}

// Null empties the list.
Status assign(std::vector<std::int64_t>* member, dom::element value, std::string_view key) {
  if (value.is_null()) {
    member->clear();
    return {};
  }
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    return fail(typeError(value, key, "list of integers"));
  }
  std::vector<std::int64_t> list;
  list.reserve(array.size());
  for (dom::element item : array) {
    std::int64_t number = 0;
    if (item.get_int64().get(number) != simdjson::SUCCESS) {
      return fail(typeError(item, key, "integer", " element"));
    }
    list.push_back(number);
  }
  *member = std::move(list);
  return {};
}

// Null empties the list; the items are kept as text, decoded by their reader.
Status assign(std::vector<JsonText>* member, dom::element value, std::string_view key) {
  if (value.is_null()) {
    member->clear();
    return {};
  }
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return fail(typeError(value, key, "list"));
  std::vector<JsonText> list;
  list.reserve(array.size());
  for (dom::element item : array) list.push_back(JsonText{simdjson::minify(item)});
  *member = std::move(list);
  return {};
}

// One record: its members apply in document order. A null record is empty.
Status decodeRecord(dom::element value, const RecordShape& shape,
                    std::span<const std::string_view> keys,
                    const std::function<Target(size_t)>& target, const std::function<void()>& begin,
                    const std::function<void()>& end) {
  begin();
  if (!value.is_null()) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
      return fail(intoError(value, shape.recordName));
    }
    for (dom::key_value_pair member : object) {
      int index = keyIndex(keys, member.key);
      if (index < 0) continue;
      std::string_view key = keys[static_cast<size_t>(index)];
      auto status = std::visit([&](auto* field) { return assign(field, member.value, key); },
                               target(static_cast<size_t>(index)));
      if (!status) return status;
    }
  }
  end();
  return {};
}

// The description of a syntax error. Broken files are reported in the words of
// a second parser, nlohmann's: simdjson's error codes name neither the line
// nor the column, and the program's messages for broken files ("invalid
// config: parse error at line 1, column 2: ...") are that parser's. The text
// is parsed again only here, once it is known to be broken. Simdjson's own
// message is kept for the rare text only it refuses (nested too deep, say).
Error syntaxError(std::string_view text, simdjson::error_code code) {
  try {
    [[maybe_unused]] auto unused = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // a parse error, or a number out of range
    std::string what = e.what();
    // Drop the tag, as in "[json.exception.parse_error.101] ".
    if (auto end = what.find("] ");
        what.starts_with("[json.exception") && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    return Error(std::move(what));
  }
  return Error(simdjson::error_message(code));
}

// The whole document parsed at once.
Status decodeWhole(const std::string& text, const RecordShape& shape,
                   std::span<const std::string_view> keys,
                   const std::function<Target(size_t)>& target, const std::function<void()>& begin,
                   const std::function<void()>& end) {
  // Large texts come with the parser's padding already (readFile); copying
  // them would cost a fresh page for every 4 KiB.
  std::optional<simdjson::padded_string> copy;
  simdjson::padded_string_view padded(text, text.capacity());
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) {
    copy.emplace(text);
    padded = *copy;
  }
  dom::parser parser;
  // The parser's tape (8 bytes a slot, one slot per byte of input at most) and
  // string buffer (5/3 of the input) are filled as it goes: see adviseHugePages.
  // They are allocated here, with the parser's own buffers, so that the advice
  // comes before the parse fills them.
  if (parser.allocate(padded.length()) == simdjson::SUCCESS &&
      parser.doc.allocate(padded.length()) == simdjson::SUCCESS) {
    adviseHugePages(parser.doc.tape.get(), (padded.length() + 3) * sizeof(std::uint64_t));
    adviseHugePages(parser.doc.string_buf.get(), 5 * padded.length() / 3);
    // The first stage's index of structural characters, 4 bytes each.
    adviseHugePages(parser.implementation->structural_indexes.get(),
                    (padded.length() + 64 + 9) * sizeof(std::uint32_t));
  }
  dom::element root;
  if (auto code = parser.parse(padded).get(root); code != simdjson::SUCCESS) {
    return fail(syntaxError(text, code));
  }
  if (root.is_null()) return {};
  if (!shape.list) return decodeRecord(root, shape, keys, target, begin, end);
  dom::array array;
  if (root.get_array().get(array) != simdjson::SUCCESS) {
    return fail(intoError(root, shape.listName));
  }
  size_t count = 0;
  for (dom::element item : array) {
    ++count;
    auto status = decodeRecord(item, shape, keys, target, begin, end);
    if (!status && shape.numbered) return fail(status.error().wrap(fmt::format("entry {}", count)));
    if (!status) return status;
  }
  return {};
}

// The bytes of items a batch holds at least: big enough that parsing costs
// little per item, small enough that the parser's buffers stay small.
constexpr size_t kBatchBytes = 256 << 10;

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

bool isJsonSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The items of the array that is the whole of `text`, in runs of about
// kBatchBytes: each span holds whole items and the commas between them, so
// that "[" + span + "]" is an array of those items. Only the commas, brackets
// and strings are looked at; the parse of each batch checks the rest. nullopt
// for any text that is not plainly such an array (another value, an empty
// item, an unclosed string, bytes after the end), which the whole-document
// parse then reads or describes.
std::optional<std::vector<Span>> arrayBatches(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && isJsonSpace(text[i])) ++i;
  if (i == n || text[i] != '[') return std::nullopt;
  std::vector<Span> batches;
  size_t batchBegin = ++i;
  size_t depth = 0;      // within the current item
  bool filled = false;   // the current item has more than spaces
  bool several = false;  // a comma came before it
  for (; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      // To the closing quote: the first one after an even run of backslashes.
      size_t at = i + 1;
      for (;;) {
        const void* quote = std::memchr(text.data() + at, '"', n - at);
        if (quote == nullptr) return std::nullopt;
        size_t q = static_cast<size_t>(static_cast<const char*>(quote) - text.data());
        size_t slashes = 0;
        while (q - slashes > i + 1 && text[q - slashes - 1] == '\\') ++slashes;
        at = q + 1;
        if (slashes % 2 == 0) break;
      }
      i = at - 1;
      filled = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      filled = true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ']') {
      if (!filled && several) return std::nullopt;
      if (filled) batches.push_back({batchBegin, i});
      while (++i < n) {
        if (!isJsonSpace(text[i])) return std::nullopt;
      }
      return batches;
    } else if (c == '}') {
      return std::nullopt;
    } else if (c == ',' && depth == 0) {
      if (!filled) return std::nullopt;
      filled = false;
      several = true;
      if (i - batchBegin >= kBatchBytes) {
        batches.push_back({batchBegin, i});
        batchBegin = i + 1;
      }
    } else if (!isJsonSpace(c)) {
      filled = true;
    }
  }
  return std::nullopt;
}

}  // namespace

void writeField(JsonWriter& writer, std::string_view key, ConstTarget value, Written written) {
  std::visit(
      [&](auto* member) {
        if (written == Written::UnlessEmpty && isEmpty(member)) return;
        writer.key(key);
        writeValue(writer, member);
      },
      value);
}

// A list is parsed in batches of items with one parser, so that its buffers
// (the tape, the strings, the index: more than the text itself) stay the size
// of a batch rather than of the file. Errors come from the whole-document
// parse, so that they are the same whatever the size: a syntax error anywhere
// wins over a wrong type, and the entry numbers count from the start.
Status decode(const std::string& text, const RecordShape& shape,
              std::span<const std::string_view> keys, const std::function<Target(size_t)>& target,
              const std::function<void()>& begin, const std::function<void()>& end) {
  std::optional<std::vector<Span>> batches;
  if (shape.list) batches = arrayBatches(text);
  if (!batches) return decodeWhole(text, shape, keys, target, begin, end);
  auto wholeError = [&]() -> Status {
    auto status = decodeWhole(
        text, shape, keys, target, [] {}, [] {});
    if (status) return fail("the records could not be read in batches");
    return status;
  };
  dom::parser parser;
  std::string batch;
  for (const Span& span : *batches) {
    const size_t size = span.end - span.begin + 2;
    batch.reserve(size + simdjson::SIMDJSON_PADDING);
    batch.resize_and_overwrite(size, [&](char* out, size_t) {
      out[0] = '[';
      std::memcpy(out + 1, text.data() + span.begin, size - 2);
      out[size - 1] = ']';
      return size;
    });
    dom::array items;
    if (parser.parse(simdjson::padded_string_view(batch, batch.capacity())).get(items) !=
        simdjson::SUCCESS) {
      return wholeError();
    }
    for (dom::element item : items) {
      if (!decodeRecord(item, shape, keys, target, begin, end)) return wholeError();
    }
  }
  return {};
}

}  // namespace postwick::json_record

namespace postwick {

size_t jsonReadPadding() {
  return simdjson::SIMDJSON_PADDING;
}

}  // namespace postwick
