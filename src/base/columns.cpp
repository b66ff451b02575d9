/*
 * Splits the buffered text into lines and tab-separated cells, then lays the lines out column by
 * column. format() finds a run of lines that share the current column, puts its width on a stack
 * and recurses to the column on its right. writeLines() appends finished lines in their original
 * order, padded with the widths then on the stack.
 */
#include "base/columns.h"

#include "base/utf8.h"

namespace postwick {
namespace {

using Line = std::vector<std::string_view>;

struct Formatter {
  const std::vector<Line>& lines;
  int padding;
  std::vector<size_t> widths;
  std::string out;

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Line& line = lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out += line[j];
        bool last = j + 1 == line.size();
        if (!last && j < widths.size()) {
          out.append(widths[j] - displayWidth(line[j]), ' ');
        }
      }
      if (i + 1 < lines.size()) out += '\n';
    }
  }

  // Lays out column `widths.size()` for lines [line0, line1), recursing into the
  // columns to its right for each block.
  void format(size_t line0, size_t line1) {
    size_t column = widths.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column + 1 >= lines[i].size()) continue;
      // These lines have no tab-ended cell in this column, so the widths on the stack already
      // settle their layout.
      writeLines(line0, i);
      line0 = i;
      size_t width = 0;
      for (; i < line1 && column + 1 < lines[i].size(); ++i) {
        width = std::max(width, displayWidth(lines[i][column]) + padding);
      }
      // For first cells "a" and "aaa" with padding 2, the width is 3 + 2 = 5.
      widths.push_back(width);
      format(line0, i);
      widths.pop_back();
      line0 = i;  // line i, if any, lacks this column: the loop's step skips it
    }
    writeLines(line0, line1);
  }
};

}  // namespace

size_t displayWidth(std::string_view text) {
  return countUtf8(text);
}

std::string ColumnWriter::flush() {
  std::vector<Line> lines;
  std::string_view rest = pending_;
  for (;;) {
    auto end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    Line cells;
    for (;;) {
      auto tab = text.find('\t');
      cells.push_back(text.substr(0, tab));
      if (tab == std::string_view::npos) break;
      text.remove_prefix(tab + 1);
    }
    lines.push_back(std::move(cells));
    // Text ending in a line break yields one last empty line, which is how that break reappears in
    // the output.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  Formatter formatter{lines, padding_, {}, {}};
  formatter.format(0, lines.size());
  // The cells are views into pending_, so it may be cleared only after formatting.
  pending_.clear();
  return std::move(formatter.out);
}

}  // namespace postwick
