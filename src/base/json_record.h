// Records stored or received as JSON, each described by one table of fields:
// the key, the member and when it is written. The table drives both the writer
// and the reader, so a field is added to a record in one line. Every JSON text
// the program reads (its files, the account service's answers) goes through
// these tables.
//
// Reading follows one rule for every text: keys apply in document order, each
// to the field it names exactly or else without regard to ASCII letter case
// (the later of two keys for one field wins); unknown keys are skipped; null
// leaves a text or number as it is and empties a list. A syntax error anywhere
// wins over a value of the wrong type, whose error names the field's key.
// The parser is simdjson, because the sent log is read whole on every change;
// a list is parsed in batches of records, so that the parser's memory does not
// grow with the file. Syntax errors carry a line and a column (see
// json_record.cpp for where their words come from).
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

// Empty: "", 0, [] or null. Default: the value of a record made by Record{},
// for a setting whose default is not empty.
enum class Written { Always, UnlessEmpty, UnlessDefault };

// A JSON value kept as its text, for a list whose items are records of another
// table, decoded one by one (so that a bad item can be skipped).
struct JsonText {
  std::string text;

  bool operator==(const JsonText&) const = default;
};

template <typename Record>
struct JsonField {
  using Member =
      std::variant<std::string Record::*, int Record::*, std::int64_t Record::*,
                   std::vector<std::string> Record::*, std::vector<std::int64_t> Record::*,
                   std::optional<std::vector<std::string>> Record::*,
                   std::vector<JsonText> Record::*, bool Record::*>;

  std::string_view key;
  Member member;
  Written written = Written::Always;
};

// Writes `record` as a JSON object, its keys in table order.
template <typename Record>
void writeRecord(JsonWriter& writer, const Record& record,
                 std::span<const JsonField<Record>> fields);

// Where the records stand in a text, with the texts of the errors for a value
// of another type in their place ("cannot decode number into <record>").
struct RecordShape {
  bool list = false;            // an array of records (null items are empty records), or one
  std::string_view listName;    // e.g. "the template list of type array"
  std::string_view recordName;  // e.g. "a template of type object"
  bool numbered = false;        // errors within the n-th record are wrapped as "entry n"
};

// The shape of a text that holds one record (or null).
constexpr RecordShape oneRecord(std::string_view recordName) {
  return {.list = false, .listName = "", .recordName = recordName, .numbered = false};
}

// The spare capacity beyond its size that spares decodeRecords a copy of the
// text (readFile's `spareCapacity`).
size_t jsonReadPadding();

// Decodes the records of `text` and hands each to `visit` as soon as it is
// complete, in file order; a null document has none. On an error some records
// may have been visited already.
template <typename Record>
Status decodeRecords(const std::string& text, std::span<const JsonField<Record>> fields,
                     const RecordShape& shape, const std::function<void(Record&)>& visit);

// The one record of `text` (a shape that is no list); nullopt for a null document.
template <typename Record>
Result<std::optional<Record>> decodeRecord(const std::string& text,
                                           std::span<const JsonField<Record>> fields,
                                           const RecordShape& shape);

// The template functions above are thin fronts over these.
namespace json_record {

using Target = std::variant<std::string*, int*, std::int64_t*, std::vector<std::string>*,
                            std::vector<std::int64_t>*, std::optional<std::vector<std::string>>*,
                            std::vector<JsonText>*, bool*>;
using ConstTarget = std::variant<const std::string*, const int*, const std::int64_t*,
                                 const std::vector<std::string>*, const std::vector<std::int64_t>*,
                                 const std::optional<std::vector<std::string>>*,
                                 const std::vector<JsonText>*, const bool*>;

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
  static const Record defaults{};
  writer.beginObject();
  for (const auto& field : fields) {
    std::visit(
        [&](auto member) {
          if (field.written == Written::UnlessDefault) {
            if (record.*member == defaults.*member) return;
            json_record::writeField(writer, field.key, &(record.*member), Written::Always);
            return;
          }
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

template <typename Record>
Result<std::optional<Record>> decodeRecord(const std::string& text,
                                           std::span<const JsonField<Record>> fields,
                                           const RecordShape& shape) {
  std::optional<Record> decoded;
  auto status = decodeRecords<Record>(text, fields, shape,
                                      [&](Record& record) { decoded = std::move(record); });
  if (!status) return fail(status.error());
  return decoded;
}

}  // namespace postwick
