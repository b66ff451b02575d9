/*
 * The reader walks one position through the text and builds one record per call, counting records
 * as it goes. A quoted field takes everything up to its closing quote, while an unquoted one stops
 * at a comma or line end. The writer quotes just the fields that those rules would otherwise split
 * or refuse.
 */
#include "base/csv.h"

#include <fmt/format.h>

namespace postwick {
namespace {

// A line end at `i`: LF, or CR LF. Its length, or 0.
std::size_t lineEndAt(std::string_view text, std::size_t i) {
  if (text[i] == '\n') return 1;
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return 2;
  return 0;
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
}

Result<bool> CsvReader::next(CsvRecord& record) {
  // Blank lines make no record.
  while (pos_ < text_.size()) {
    std::size_t end = lineEndAt(text_, pos_);
    if (end == 0) break;
    pos_ += end;
  }
  if (pos_ >= text_.size()) return false;

  // Counted before the fields are read, so that an error names the record it occurs in.
  record.number = ++number_;
  record.fields.clear();
  std::string field;
  auto malformed = [&](std::string_view what) {
    // Moving to the end makes the next call return false instead of resuming inside a broken
    // record.
    pos_ = text_.size();
    return fail(fmt::format("row {}: {}", record.number, what));
  };
  while (true) {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      while (true) {
        if (pos_ == text_.size()) return malformed("quoted field not closed");
        const char c = text_[pos_++];
        if (c != '"') {
          field += c;
        } else if (pos_ < text_.size() && text_[pos_] == '"') {
          // Two quotes stand for one: "a""b" in quotes reads as a"b.
          field += '"';
          ++pos_;
        } else {
          break;
        }
      }
      if (pos_ < text_.size() && text_[pos_] != ',' && lineEndAt(text_, pos_) == 0) {
        return malformed("text after a closing quote");
      }
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && lineEndAt(text_, pos_) == 0) {
        if (text_[pos_] == '"') return malformed("quote inside an unquoted field");
        field += text_[pos_++];
      }
    }
    record.fields.push_back(std::move(field));
    // A moved-from string has no specified content, so it is emptied before reuse.
    field.clear();
    if (pos_ == text_.size()) return true;
    // The loop goes round even when the comma ends the text, so "a," yields "a" and an empty
    // field.
    if (text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    pos_ += lineEndAt(text_, pos_);
    return true;
  }
}

std::string csvRecordText(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      text += field;
      continue;
    }
    text += '"';
    for (char c : field) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  text += "\r\n";
  return text;
}

}  // namespace postwick
