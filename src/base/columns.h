// Aligned columns for terminal reports. Text is split into lines at "\n" and
// into cells at "\t": a tab ends a cell, and the text after a line's last tab is
// its trailing cell, which is never padded. The tab-ended cells of one column
// over a run of consecutive lines that all have such a cell form a block, padded
// with blanks to the widest cell of the block plus `padding`. Widths count
// characters (UTF-8 code points), not bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postwick {

class ColumnWriter {
 public:
  explicit ColumnWriter(int padding = 2) : padding_(padding) {}

  // Appends text; it may hold any number of tabs and line breaks.
  void write(std::string_view text) { pending_ += text; }

  // The aligned text of everything written so far; the writer is empty afterwards.
  std::string flush();

 private:
  int padding_;
  std::string pending_;
};

// The width of `text` in a column: its number of characters (countUtf8).
size_t displayWidth(std::string_view text);

}  // namespace postwick
