// Comma-separated values after RFC 4180: quoted fields may hold commas,
// doubled quotes and line breaks; records end with CR LF or a bare LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

struct CsvRecord {
  std::size_t number = 0;  // 1 for the first record of the text
  std::vector<std::string> fields;
};

// Reads the records of a text one at a time, so that a long list needs no
// memory beyond its text and the record at hand. A leading UTF-8 byte-order
// mark is skipped; an empty line is no record; a line break at the end of the
// text ends the last record. A CR that does not start a line end is data.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);

  // Fills `record` with the next record: true, or false at the end of the
  // text. Fails with "row N: ..." on a quote that is not closed, on text
  // between a closing quote and the next separator, or on a quote inside an
  // unquoted field; the reader is then at its end.
  Result<bool> next(CsvRecord& record);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
};

// One record as text, ended by CR LF. A field holding a comma, a quote, a CR
// or an LF is quoted, its quotes doubled; CsvReader reads the fields back.
std::string csvRecordText(const std::vector<std::string>& fields);

}  // namespace postwick
