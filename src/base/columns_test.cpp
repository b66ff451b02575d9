#include "base/columns.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(ColumnWriter, AlignsBlocksOfConsecutiveRows) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // A heading without a tab belongs to no column.
      {"=== Sent ===\nTo:\ta@x\nSubject:\thi\n", "=== Sent ===\nTo:       a@x\nSubject:  hi\n"},
      // An empty trailing cell is not padded; the label still is.
      {"Files (2):\t\n  a.pdf\t1.0 KiB\nWhen:\tnow\n",
       "Files (2):  \n  a.pdf     1.0 KiB\nWhen:       now\n"},
      // Widths count characters, not bytes.
      {"\xc3\xa9\xc3\xa9:\tx\nabc:\ty\n", "\xc3\xa9\xc3\xa9:   x\nabc:  y\n"},
      // A row without a tab ends the block.
      {"a:\t1\nbreak\nlonger:\t2\n", "a:  1\nbreak\nlonger:  2\n"},
      // Second column aligned within rows that have it.
      {"a\tbb\tc\naaa\tb\tc\nx\n", "a    bb  c\naaa  b   c\nx\n"},
  };
  for (const auto& c : cases) {
    ColumnWriter writer;
    writer.write(c.in);
    EXPECT_EQ(writer.flush(), c.out) << c.in;
  }
}

TEST(ColumnWriter, MetricsLabelsPadToSixteen) {
  ColumnWriter writer;
  writer.write(
      "=== Delivery Metrics ===\nTotal sent:\t2\nTotal opens:\t0\nUnique opens:\t0\n"
      "Total bounces:\t0\nOpen rate:\t0.0%\nBounce rate:\t0.0%\n");
  EXPECT_EQ(writer.flush(),
            "=== Delivery Metrics ===\nTotal sent:     2\nTotal opens:    0\nUnique opens:   0\n"
            "Total bounces:  0\nOpen rate:      0.0%\nBounce rate:    0.0%\n");
}

}  // namespace
}  // namespace postwick
