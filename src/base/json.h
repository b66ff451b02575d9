// The program's one JSON dialect. Every file and every answer is written through
// appendJsonString, so all of them escape alike: "<", ">" and "&" as \u003c,
// \u003e and \u0026 (HTML-safe), U+2028/U+2029 escaped, invalid UTF-8 replaced
// by U+FFFD. Files are indented by two blanks with no trailing newline; network
// bodies are compact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace postwick {

using Json = nlohmann::json;                 // objects keep their keys sorted
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order

enum class JsonStyle { Indented, Compact };

// Appends `text` as a quoted JSON string literal.
void appendJsonString(std::string& out, std::string_view text);

// A streaming writer for records whose key order is fixed by the record.
// The caller is responsible for balanced begin/end calls.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style) : style_(style) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::int64_t number);
  void value(bool flag);
  void null();
  void value(const std::vector<std::string>& list);
  // Writes an already encoded JSON value verbatim.
  void raw(std::string_view json);

  std::string& text() { return out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  void beforeValue();
  void newline();

  JsonStyle style_;
  std::string out_;
  int depth_ = 0;
  bool first_ = true;      // no member written yet at the current depth
  bool afterKey_ = false;  // the next value completes a "key": pair
};

// Encodes a generic value in the dialect above. Json objects come out with sorted
// keys, OrderedJson objects in insertion order.
std::string encodeJson(const Json& value, JsonStyle style);
std::string encodeJson(const OrderedJson& value, JsonStyle style);

// {"error":"<message>"}, compact: how failures are told to JSON readers.
std::string encodeErrorObject(std::string_view message);

// Parses one JSON text. Empty input, trailing text and syntax errors are errors.
Result<Json> parseJson(std::string_view text);

// The member `key` of `object`: matched exactly first, then without regard to
// ASCII letter case. nullptr when absent.
const Json* findMember(const Json& object, std::string_view key);

// Field readers for records. An absent member or null leaves `out` as it is; a
// member of another type is an error that names the key and both types.
Status readField(const Json& object, std::string_view key, std::string& out);
Status readField(const Json& object, std::string_view key, std::int64_t& out);
Status readField(const Json& object, std::string_view key, int& out);
Status readField(const Json& object, std::string_view key, std::vector<std::string>& out);
// Keeps the difference between null (nullopt) and an empty list.
Status readField(const Json& object, std::string_view key,
                 std::optional<std::vector<std::string>>& out);

// The error for a value that should have been `wanted` (e.g. "object").
Error typeError(const Json& value, std::string_view wanted, std::string_view where);

// The texts of the errors above, shared with the record reader (json_record.h).
std::string_view jsonTypeName(Json::value_t type);  // "object", "number"...
// `part` names the place within the field, such as " element".
Error fieldTypeError(std::string_view type, std::string_view key, std::string_view part,
                     std::string_view wanted);
Error numberOutOfRange(std::string_view number, std::string_view key);
// The library's description of a syntax error, without its tag.
std::string parseErrorText(const nlohmann::detail::exception& error);

}  // namespace postwick
