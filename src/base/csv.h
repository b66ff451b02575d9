// Comma-separated values after RFC 4180: quoted fields may hold commas,
// doubled quotes and line breaks; records end with CR LF or a bare LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

struct CsvRecord {
  std::size_t Number = 0;  // 1 for the first record of the text
  std::vector<std::string> Fields;
};

// Every record of `text` in order. A leading UTF-8 byte-order mark is
// skipped; an empty line is no record; a line break at the end of the text
// ends the last record. Fails with "row N: ..." on a quote that is not
// closed, or on text between a closing quote and the next separator, or on a
// quote inside an unquoted field.
Result<std::vector<CsvRecord>> parseCsv(std::string_view text);

}  // namespace postwick
