#include "base/csv.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows fields(std::string_view text) {
  auto records = parseCsv(text);
  EXPECT_TRUE(records) << records.error().message();
  Rows rows;
  if (records) {
    for (const CsvRecord& record : *records) rows.push_back(record.Fields);
  }
  return rows;
}

TEST(ParseCsv, QuotedFieldsAndLineEnds) {
  EXPECT_EQ(fields("\xEF\xBB\xBF" "email,name\r\n"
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
  EXPECT_EQ(fields(",\n\"\"\n"), (Rows{{"", ""}, {""}}));
  EXPECT_EQ(fields("a\rb\n"), (Rows{{"a\rb"}}));  // a lone CR is data
}

TEST(ParseCsv, NumbersCountRecordsNotLines) {
  auto records = parseCsv("h\n\"x\ny\"\n\nz\n");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[2].Number, 3u);
}

TEST(ParseCsv, MalformedQuotes) {
  for (auto [text, error] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"h\n\"open", "row 2: quoted field not closed"},
           {"h\n\"a\"b,c", "row 2: text after a closing quote"},
           {"ab\"c\n", "row 1: quote inside an unquoted field"},
       }) {
    auto records = parseCsv(text);
    ASSERT_FALSE(records) << text;
    EXPECT_EQ(records.error().message(), error);
  }
}

}  // namespace
}  // namespace postwick
