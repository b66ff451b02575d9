// The field blocks of a delivery-status or feedback-report body: header-like
// "Name: value" lines, folded lines joined, blocks separated by blank lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postwick {

struct ReportField {
  std::string name;   // as written
  std::string value;  // unfolded, without surrounding blanks
};

using FieldBlock = std::vector<ReportField>;

// The blocks of `text` in order; lines that are neither fields nor
// continuations are skipped, empty blocks left out.
std::vector<FieldBlock> parseFieldBlocks(std::string_view text);

// The value of the first field named `name` (any letter case), "" when none.
std::string fieldValue(const FieldBlock& block, std::string_view name);

// A DSN address or status value without its type ("rfc822; a@b" gives "a@b",
// "smtp; 550 ..." gives "550 ..."); the value itself when it has no type.
std::string_view withoutType(std::string_view value);

}  // namespace postwick
