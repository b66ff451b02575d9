// The program's one JSON writer. Every file and every answer is written through
// appendJsonString, so all of them escape alike: "<", ">" and "&" as \u003c,
// \u003e and \u0026 (HTML-safe), U+2028/U+2029 escaped, invalid UTF-8 replaced
// by U+FFFD. Files are indented by two blanks with no trailing newline; network
// bodies are compact. Every JSON text is read through the field tables of
// base/json_record.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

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

// {"error":"<message>"}, compact: how failures are told to JSON readers.
std::string encodeErrorObject(std::string_view message);

}  // namespace postwick
