/*
 * The tests read whole texts through a helper that collects rows, and use the reader directly
 * where record numbers or its state after an error matter. The writer is checked both by its exact
 * text and by reading that text back.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads to the end; an error fails the test and returns the rows read so far.
Rows fields(std::string_view text) {
  CsvReader reader(text);
  Rows rows;
  CsvRecord record;
  while (true) {
    auto more = reader.next(record);
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) return rows;
    rows.push_back(record.fields);
  }
}

TEST(CsvReader, QuotedFieldsAndLineEnds) {
  EXPECT_EQ(fields("\xEF\xBB\xBF"
                   "email,name\r\n"
                   "a@x,\"Doe, \"\"Jo\"\"\"\r\n"
                   "b@x,\"two\r\nlines\"\n"
                   "\n"
                   "c@x,\"\"\n"
                   "d@x,Zoë"),
            (Rows{{"email", "name"},
                  {"a@x", "Doe, \"Jo\""},
                  {"b@x", "two\r\nlines"},
                  {"c@x", ""},
                  {"d@x", "Zoë"}}));
  EXPECT_EQ(fields(""), Rows{});
  EXPECT_EQ(fields("\r\n\n"), Rows{});
  // A lone comma separates two empty fields, and a quoted empty field is a record of one, unlike a
  // blank line.
  EXPECT_EQ(fields(",\n\"\"\n"), (Rows{{"", ""}, {""}}));
  EXPECT_EQ(fields("a,\n"), (Rows{{"a", ""}}));   // a trailing comma is an empty last field
  EXPECT_EQ(fields("a\rb\n"), (Rows{{"a\rb"}}));  // a lone CR is data
}

TEST(CsvReader, NumbersCountRecordsNotLines) {
  // The quoted line break and the blank line put "z" on the fifth line, yet it is record 3.
  CsvReader reader("h\n\"x\ny\"\n\nz\n");
  CsvRecord record;
  // Both an error and an early end become false here, so the test stops in either case.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.next(record).value_or(false));
  EXPECT_EQ(record.number, 3u);
  EXPECT_EQ(record.fields, std::vector<std::string>{"z"});
  EXPECT_EQ(reader.next(record), false);
}

TEST(CsvReader, MalformedQuotesStopTheReader) {
  // A lone CR after a closing quote is no line end and so counts as text. A blank before the
  // opening quote makes the field unquoted, so the quote is then refused.
  for (auto [text, error] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"h\n\"open", "row 2: quoted field not closed"},
           {"h\n\"a\"b,c", "row 2: text after a closing quote"},
           {"h\n\"a\"\rb", "row 2: text after a closing quote"},
           {"ab\"c\n", "row 1: quote inside an unquoted field"},
           {" \"a\",b\n", "row 1: quote inside an unquoted field"},
       }) {
    CsvReader reader(text);
    CsvRecord record;
    Result<bool> more = true;
    while (more && *more) more = reader.next(record);
    ASSERT_FALSE(more) << text;
    EXPECT_EQ(more.error().message(), error);
    // After the error the reader reports its end, not the same error again.
    EXPECT_EQ(reader.next(record), false) << text;
  }
}

TEST(CsvRecordText, QuotesOnlyWhatNeedsItAndReadsBack) {
  EXPECT_EQ(csvRecordText({"a", "", "b c"}), "a,,b c\r\n");
  EXPECT_EQ(csvRecordText({"x,y", "say \"hi\"", "l1\r\nl2", "\n"}),
            "\"x,y\",\"say \"\"hi\"\"\",\"l1\r\nl2\",\"\n\"\r\n");
  const std::vector<std::string> awkward{"", "\"", ",", "a\nb", " lead", "trail "};
  // The second record shows that the first one ended where it should, despite the line break
  // within a field.
  EXPECT_EQ(fields(csvRecordText(awkward) + csvRecordText({"2"})), (Rows{awkward, {"2"}}));
}

}  // namespace
}  // namespace postwick
