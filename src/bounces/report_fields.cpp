/*
 * Parses report bodies into blocks of fields in one pass over the lines, and offers two small
 * lookups on the result. The parser adds to the last block and, for folded lines, to the last
 * field in it.
 */
#include "bounces/report_fields.h"

#include "base/strings.h"

namespace postwick {

std::vector<FieldBlock> parseFieldBlocks(std::string_view text) {
  // There is always a last block to add to. Several blank lines in a row reuse the same empty one,
  // and one left empty at the end is removed.
  std::vector<FieldBlock> blocks(1);
  bool inField = false;  // whether a continuation line belongs to the last field
  for (std::string_view line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trimSpace(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      inField = false;
      continue;
    }
    // Blank lines were handled above, so front() has a character to read. A folded line after a
    // skipped line is skipped too, rather than joined to an earlier field.
    if ((line.front() == ' ' || line.front() == '\t')) {
      if (inField) {
        std::string& value = blocks.back().back().value;
        value.append(" ").append(trimSpace(line));
      }
      continue;
    }
    const auto colon = line.find(':');
    // A name must be non-empty and free of spaces, so "See also: x" is no field. Later colons stay
    // in the value: "A: b:c" gives "b:c".
    inField = colon != std::string_view::npos && colon > 0 &&
              line.substr(0, colon).find(' ') == std::string_view::npos;
    if (inField) {
      blocks.back().push_back(
          {std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1)))});
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

std::string fieldValue(const FieldBlock& block, std::string_view name) {
  for (const ReportField& field : block) {
    if (equalFoldAscii(field.name, name)) return field.value;
  }
  return {};
}

std::string_view withoutType(std::string_view value) {
  const auto semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return trimSpace(value);
  return trimSpace(value.substr(semicolon + 1));
}

}  // namespace postwick
