// Records stored as JSON files, each described by one table of fields: the key,
// the member and when it is written. The table drives both the writer and the
// reader, so a field is added to a record in one line.
//
// Reading follows one rule for every file: keys apply in document order, each
// to the field it names exactly or else without regard to ASCII letter case
// (the later of two keys for one field wins); unknown keys are skipped; null
// leaves a text or number as it is and empties a list. A syntax error anywhere
// wins over a value of the wrong type, whose error names the field's key.
// The parser is simdjson, because the sent log is read whole on every change;
// a list is parsed in batches of records, so that the parser's memory does not
// grow with the file. Syntax errors are described as parseJson describes them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace postwick {

enum class Written { Always, UnlessEmpty };  // empty: "", 0, [] or null

template <typename Record>
struct JsonField {
  using Member = std::variant<std::string Record::*, int Record::*, std::int64_t Record::*,
                              std::vector<std::string> Record::*,
                              std::optional<std::vector<std::string>> Record::*>;

  std::string_view key;
  Member member;
  Written written = Written::Always;
};

// Writes `record` as a JSON object, its keys in table order.
template <typename Record>
void writeRecord(JsonWriter& writer, const Record& record,
                 std::span<const JsonField<Record>> fields);

// Where the records stand in a file, with the texts of the errors for a value
// of another type in their place ("cannot decode number into <record>").
struct RecordShape {
  bool list = false;            // an array of records (null items are empty records), or one
  std::string_view listName;    // e.g. "the template list of type array"
  std::string_view recordName;  // e.g. "a template of type object"
  bool numbered = false;        // errors within the n-th record are wrapped as "entry n"
};

// The spare capacity beyond its size that spares decodeRecords a copy of the
// text (readFile's `spareCapacity`).
size_t jsonReadPadding();

// Decodes the records of `text` and hands each to `visit` as soon as it is
// complete, in file order; a null document has none. On an error some records
// may have been visited already.
template <typename Record>
Status decodeRecords(const std::string& text, std::span<const JsonField<Record>> fields,
                     const RecordShape& shape, const std::function<void(Record&)>& visit);

// The template functions above are thin fronts over these.
namespace json_record {

using Target = std::variant<std::string*, int*, std::int64_t*, std::vector<std::string>*,
                            std::optional<std::vector<std::string>>*>;
using ConstTarget =
    std::variant<const std::string*, const int*, const std::int64_t*,
                 const std::vector<std::string>*, const std::optional<std::vector<std::string>>*>;

void writeField(JsonWriter& writer, std::string_view key, ConstTarget value, Written written);

// `target(i)` is the member of field i in the record being read, `begin`
// starts an empty record and `end` completes it.
Status decode(const std::string& text, const RecordShape& shape,
              std::span<const std::string_view> keys, const std::function<Target(size_t)>& target,
              const std::function<void()>& begin, const std::function<void()>& end);

}  // namespace json_record

template <typename Record>
void writeRecord(JsonWriter& writer, const Record& record,
                 std::span<const JsonField<Record>> fields) {
  writer.beginObject();
  for (const auto& field : fields) {
    std::visit(
        [&](auto member) {
          json_record::writeField(writer, field.key, &(record.*member), field.written);
        },
        field.member);
  }
  writer.endObject();
}

template <typename Record>
Status decodeRecords(const std::string& text, std::span<const JsonField<Record>> fields,
                     const RecordShape& shape, const std::function<void(Record&)>& visit) {
  std::vector<std::string_view> keys;
  keys.reserve(fields.size());
  for (const auto& field : fields) keys.push_back(field.key);
  Record record;
  return json_record::decode(
      text, shape, keys,
      [&](size_t index) {
        return std::visit([&](auto member) -> json_record::Target { return &(record.*member); },
                          fields[index].member);
      },
      [&] { record = Record(); }, [&] { visit(record); });
}

}  // namespace postwick
