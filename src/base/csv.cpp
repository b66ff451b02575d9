#include "base/csv.h"

#include <fmt/format.h>

namespace postwick {

Result<std::vector<CsvRecord>> parseCsv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  std::size_t number = 1;
  std::size_t i = 0;
  // A record is kept only once something of it was read, so blank lines and
  // the final line break make none.
  bool started = false;
  auto endField = [&] {
    record.Fields.push_back(std::move(field));
    field.clear();
  };
  auto endRecord = [&] {
    if (started) {
      endField();
      record.Number = number++;
      records.push_back(std::move(record));
      record = {};
    }
    started = false;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      if (!field.empty()) return fail(fmt::format("row {}: quote inside an unquoted field", number));
      started = true;
      ++i;
      while (true) {
        if (i == text.size()) return fail(fmt::format("row {}: quoted field not closed", number));
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        return fail(fmt::format("row {}: text after a closing quote", number));
      }
      // An empty quoted field still counts as something read.
      continue;
    }
    if (c == ',') {
      started = true;
      endField();
      ++i;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      endRecord();
      i += c == '\r' ? 2 : 1;
    } else {
      started = true;
      field += c;
      ++i;
    }
  }
  endRecord();
  return records;
}

}  // namespace postwick
