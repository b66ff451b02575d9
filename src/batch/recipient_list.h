// A recipient list: CSV whose first row names the columns. The column named
// "email" (letter case ignored, blanks around the name trimmed) holds each
// row's address; every column of a row is a template variable of its message.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/csv.h"
#include "base/error.h"
#include "mail/address.h"

namespace postwick {

enum class RowCheck {
  Valid,
  Invalid,    // no address, or not as many fields as the header
  Duplicate,  // the mailbox of an earlier row (see addressKey)
};

struct RecipientRow {
  std::size_t number = 0;  // in the file, the header being row 1
  std::string address;     // trimmed of blanks
  // The row's variables by column name (trimmed); the address column is
  // always "email".
  std::map<std::string, std::string> vars;
  RowCheck check = RowCheck::Valid;
  std::string problem;  // why the row is skipped, when it is
};

class RecipientList {
 public:
  // Reads the header of `text`, which must outlive the list. Fails on a
  // malformed header, an empty text or one without an "email" column.
  static Result<RecipientList> open(std::string_view text);

  // The next data row, checked: true, or false after the last. A row that
  // repeats an earlier row's address is a Duplicate. Fails on malformed CSV.
  Result<bool> next(RecipientRow& row);

  const std::vector<std::string>& columns() const { return columns_; }

 private:
  RecipientList(CsvReader reader, std::vector<std::string> columns, std::size_t emailColumn)
      : reader_(reader), columns_(std::move(columns)), emailColumn_(emailColumn) {}

  CsvReader reader_;
  std::vector<std::string> columns_;  // trimmed, the address column as "email"
  std::size_t emailColumn_;
  CsvRecord record_;
  std::unordered_map<std::string, std::size_t> seen_;  // addressKey → first row
};

}  // namespace postwick
