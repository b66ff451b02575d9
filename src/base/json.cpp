#include "base/json.h"

#include <limits>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace postwick {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// True for the bytes that stand for themselves in a string literal.
constexpr bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

std::string_view jsonTypeName(Json::value_t type) {
  switch (type) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "number";
    default:
      return "value";
  }
}

namespace {

template <typename J>
void encodeValue(JsonWriter& writer, const J& value) {
  switch (value.type()) {
    case J::value_t::object:
      writer.beginObject();
      for (auto it = value.begin(); it != value.end(); ++it) {
        writer.key(it.key());
        encodeValue(writer, it.value());
      }
      writer.endObject();
      break;
    case J::value_t::array:
      writer.beginArray();
      for (const auto& element : value) encodeValue(writer, element);
      writer.endArray();
      break;
    case J::value_t::string:
      writer.value(value.template get_ref<const std::string&>());
      break;
    case J::value_t::boolean:
      writer.value(value.template get<bool>());
      break;
    case J::value_t::null:
    case J::value_t::discarded:
      writer.null();
      break;
    default:  // numbers keep the library's own shortest form
      writer.raw(value.dump());
      break;
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Copy runs of plain bytes at once: most text is plain, and logs are large.
    size_t run = i;
    while (run < text.size() && isPlainAscii(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    Utf8Char decoded = decodeUtf8(text.substr(i));
    if (!decoded.valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; keep them out of raw output.
    if (decoded.code == 0x2028 || decoded.code == 0x2029) {
      appendUnicodeEscape(out, decoded.code);
    } else {
      out.append(text.substr(i, decoded.size));
    }
    i += decoded.size;
  }
  out += '"';
}

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_ += ',';
  if (style_ == JsonStyle::Indented) newline();
  first_ = false;
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += style_ == JsonStyle::Indented ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_ += bracket;
  ++depth_;
  first_ = true;
}

void JsonWriter::close(char bracket) {
  --depth_;
  if (!first_ && style_ == JsonStyle::Indented) newline();
  out_ += bracket;
  first_ = false;
}

void JsonWriter::value(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::value(std::int64_t number) {
  beforeValue();
  out_ += fmt::format_int(number).str();
}

void JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::value(const std::vector<std::string>& list) {
  beginArray();
  for (const auto& item : list) value(item);
  endArray();
}

void JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

std::string encodeJson(const Json& value, JsonStyle style) {
  JsonWriter writer(style);
  encodeValue(writer, value);
  return std::move(writer.text());
}

std::string encodeJson(const OrderedJson& value, JsonStyle style) {
  JsonWriter writer(style);
  encodeValue(writer, value);
  return std::move(writer.text());
}

Result<Json> parseJson(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  // Parse again with exceptions only to get the library's description of the fault.
  try {
    [[maybe_unused]] Json unused = Json::parse(text);
  } catch (const Json::exception& e) {  // a parse error, or a number out of range
    return fail(parseErrorText(e));
  }
  return fail("invalid JSON");
}

std::string parseErrorText(const nlohmann::detail::exception& error) {
  std::string what = error.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos) {
    what.erase(0, end + 2);
  }
  return what;
}

const Json* findMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFoldAscii(it.key(), key)) return &it.value();
  }
  return nullptr;
}

Error typeError(const Json& value, std::string_view wanted, std::string_view where) {
  return Error(fmt::format("cannot decode {} into {} of type {}", jsonTypeName(value.type()), where,
                           wanted));
}

Error fieldTypeError(std::string_view type, std::string_view key, std::string_view part,
                     std::string_view wanted) {
  return Error(
      fmt::format("cannot decode {} into field \"{}\"{} of type {}", type, key, part, wanted));
}

Error numberOutOfRange(std::string_view number, std::string_view key) {
  return Error(fmt::format("number {} out of range for field \"{}\"", number, key));
}

namespace {

template <typename Int>
Status readInteger(const Json& object, std::string_view key, Int& out) {
  const Json* member = findMember(object, key);
  if (member == nullptr || member->is_null()) return {};
  if (member->is_number_integer() || member->is_number_unsigned()) {
    if (member->is_number_unsigned()) {
      auto v = member->get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        out = static_cast<Int>(v);
        return {};
      }
    } else {
      auto v = member->get<std::int64_t>();
      if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) {
        out = static_cast<Int>(v);
        return {};
      }
    }
    return fail(numberOutOfRange(member->dump(), key));
  }
  return fail(fieldTypeError(jsonTypeName(member->type()), key, "", "integer"));
}

}  // namespace

Status readField(const Json& object, std::string_view key, std::string& out) {
  const Json* member = findMember(object, key);
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_string()) {
    return fail(fieldTypeError(jsonTypeName(member->type()), key, "", "string"));
  }
  out = member->get<std::string>();
  return {};
}

Status readField(const Json& object, std::string_view key, std::int64_t& out) {
  return readInteger(object, key, out);
}

Status readField(const Json& object, std::string_view key, int& out) {
  return readInteger(object, key, out);
}

Status readField(const Json& object, std::string_view key, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> list;
  if (auto status = readField(object, key, list); !status) return status;
  if (list) out = std::move(*list);
  return {};
}

Status readField(const Json& object, std::string_view key,
                 std::optional<std::vector<std::string>>& out) {
  const Json* member = findMember(object, key);
  if (member == nullptr) return {};
  if (member->is_null()) {
    out.reset();
    return {};
  }
  if (!member->is_array()) {
    return fail(fieldTypeError(jsonTypeName(member->type()), key, "", "list of strings"));
  }
  std::vector<std::string> list;
  list.reserve(member->size());
  for (const auto& item : *member) {
    if (item.is_null()) {
      list.emplace_back();
    } else if (item.is_string()) {
      list.push_back(item.get<std::string>());
    } else {
      return fail(fieldTypeError(jsonTypeName(item.type()), key, " element", "string"));
    }
  }
  out = std::move(list);
  return {};
}

std::string encodeErrorObject(std::string_view message) {
  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("error");
  writer.value(message);
  writer.endObject();
  return writer.text();
}

}  // namespace postwick
