/*
 * Exercises the reading and writing of records through field tables, with Item and Shelf as the
 * sample types. List tests go through decodeItems, which gathers the records that decodeRecords
 * hands to its callback; single records go straight to decodeRecord. Error messages are compared
 * literally, so their wording, the entry numbers and the precedence of syntax errors over type
 * errors are pinned here. The last test repeats these checks on a text large enough to be read in
 * batches.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

struct Item {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
  // Null and an empty list are different values here: nullopt is written as null, an empty vector
  // as [].
  std::optional<std::vector<std::string>> Files;
};

// Keys are written in this order. With Written::UnlessEmpty a zero count or an empty tags list is
// left out, whereas name and files are written whatever they hold.
constexpr JsonField<Item> kItemFields[] = {
    {"name", &Item::Name},
    {"count", &Item::Count, Written::UnlessEmpty},
    {"tags", &Item::Tags, Written::UnlessEmpty},
    {"files", &Item::Files},
};

// The two names fill the messages, as in "cannot decode object into the items", and numbered puts
// "entry N: " before an item's error, counted from 1.
constexpr RecordShape kItems{
    .list = true, .listName = "the items", .recordName = "an item", .numbered = true};

// The error for `text` read as one record, without the batches of a list.
std::string wholeTextError(const std::string& text) {
  // A list is the wrong type for one record, so the result is a useful reference only for text
  // with a syntax error, which is reported ahead of the type.
  auto item = decodeRecord<Item>(text, kItemFields, oneRecord("an item"));
  return item ? "no error" : item.error().message();
}

Result<std::vector<Item>> decodeItems(const std::string& text) {
  std::vector<Item> items;
  auto status = decodeRecords<Item>(text, kItemFields, kItems,
                                    [&](Item& item) { items.push_back(std::move(item)); });
  if (!status) return fail(status.error());
  return items;
}

TEST(JsonRecord, WritesInTableOrderAndLeavesOutEmptyOptionalFields) {
  JsonWriter writer(JsonStyle::Compact);
  writeRecord<Item>(writer, Item{"a", 0, {}, std::nullopt}, kItemFields);
  EXPECT_EQ(writer.text(), R"({"name":"a","files":null})");
  JsonWriter full(JsonStyle::Compact);
  writeRecord<Item>(full, Item{"b", 2, {"x"}, std::vector<std::string>{}}, kItemFields);
  EXPECT_EQ(full.text(), R"({"name":"b","count":2,"tags":["x"],"files":[]})");
}

// An unknown nested value is skipped, a null tag becomes an empty string, and an absent files
// stays nullopt. The null item still yields a default Item, so three come out. In the last, both
// keys match the same field and the later one applies.
TEST(JsonRecord, KeysApplyInDocumentOrderExactOrFolded) {
  auto items = decodeItems(
      R"([{"NAME": "folded", "other": {"deep": [1, {"x": null}]}, "count": 3, "tags": ["t", null]},
          null,
          {"name": "first", "Name": "second", "files": [], "count": null}])");
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].Name, "folded");
  EXPECT_EQ((*items)[0].Count, 3);
  EXPECT_EQ((*items)[0].Tags, (std::vector<std::string>{"t", ""}));
  EXPECT_FALSE((*items)[0].Files);
  EXPECT_EQ((*items)[1].Name, "");
  EXPECT_EQ((*items)[2].Name, "second");
  EXPECT_EQ((*items)[2].Files, std::vector<std::string>{});
  EXPECT_TRUE(decodeItems("null").value().empty());
}

// The range cases sit one past each end of a 32-bit int. 1.0 is refused for its form, though its
// value is whole. COUNT matches by folding, but the message shows the name from the table.
TEST(JsonRecord, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{}", "cannot decode object into the items"},
      {"[{}, 5]", "entry 2: cannot decode number into an item"},
      {R"([{"count": "1"}])",
       R"(entry 1: cannot decode string into field "count" of type integer)"},
      {R"([{"count": 2147483648}])",
       R"(entry 1: number 2147483648 out of range for field "count")"},
      {R"([{"COUNT": -2147483649}])",
       R"(entry 1: number -2147483649 out of range for field "count")"},
      {R"([{"count": 1.0}])",
       R"(entry 1: cannot decode number into field "count" of type integer)"},
      {R"([{"tags": "a"}])",
       R"(entry 1: cannot decode string into field "tags" of type list of strings)"},
      {R"([{"files": [{}]}])",
       R"(entry 1: cannot decode object into field "files" element of type string)"},
      {R"([{"name": []}])", R"(entry 1: cannot decode array into field "name" of type string)"},
  };
  for (const auto& c : cases) {
    auto items = decodeItems(c.text);
    ASSERT_FALSE(items) << c.text;
    EXPECT_EQ(items.error().message(), c.message);
  }
  // A syntax error later in the text wins over a wrong type before it.
  auto items = decodeItems(R"([{"count": "1"}, )");
  ASSERT_FALSE(items);
  // The text is 17 characters long, so column 18 is where the parser meets the end.
  EXPECT_TRUE(items.error().message().starts_with("parse error at line 1, column 18"))
      << items.error().message();
}

TEST(JsonRecord, SyntaxErrorsNameTheirPlace) {
  for (std::string bad : {"", "{", "{} x", "[1,]", "nul", "[\"\xff\"]"}) {
    auto items = decodeItems(bad);
    ASSERT_FALSE(items) << bad;
    EXPECT_TRUE(items.error().message().starts_with("parse error at line 1, column "))
        << items.error().message();
  }
  EXPECT_NE(decodeItems("").error().message().find("unexpected end of input"), std::string::npos);
  EXPECT_EQ(decodeItems("[1e999]").error().message(), "number overflow parsing '1e999'");
}

// A list of records of another table: its items are kept as text and decoded
// one by one.
struct Shelf {
  std::vector<JsonText> items;
};
constexpr JsonField<Shelf> kShelfFields[] = {{"items", &Shelf::items}};
constexpr RecordShape kShelf = oneRecord("the shelf of type object");

TEST(JsonRecord, ListsOfRecordsKeepTheirItemsAsText) {
  // The [] is no record, yet the shelf is read without error: its items are not checked against a
  // table until each is decoded by itself.
  auto shelf = decodeRecord<Shelf>(
      R"({"items": [{"name": "a\u003c", "count": 2}, null, 5], "ITEMS": [{"name": "b"}, []]})",
      kShelfFields, kShelf);
  ASSERT_TRUE(shelf) << shelf.error().message();
  ASSERT_TRUE(shelf->has_value());
  ASSERT_EQ((*shelf)->items.size(), 2u);  // the later key wins
  auto first = decodeRecord<Item>((*shelf)->items[0].text, kItemFields, oneRecord("an item"));
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->Name, "b");
  EXPECT_EQ((*shelf)->items[1].text, "[]");

  JsonWriter writer(JsonStyle::Compact);
  writeRecord<Shelf>(writer, Shelf{{{R"({"a":1})"}, {"null"}}}, kShelfFields);
  EXPECT_EQ(writer.text(), R"({"items":[{"a":1},null]})");

  EXPECT_FALSE(decodeRecord<Shelf>("null", kShelfFields, kShelf).value().has_value());
  EXPECT_EQ(decodeRecord<Shelf>("[]", kShelfFields, kShelf).error().message(),
            "cannot decode array into the shelf of type object");
  EXPECT_EQ(decodeRecord<Shelf>(R"({"items": "x"})", kShelfFields, kShelf).error().message(),
            R"(cannot decode string into field "items" of type list)");
}

// Lists of several MiB are read in batches of items; strings that hold the
// separators, quotes and backslashes must not move the cuts between them.
TEST(JsonRecord, LargeListsReadAsSmallOnes) {
  constexpr int kItems = 2000;  // about 650 KiB: three batches
  auto name = [](int i) {
    return std::string(i % 7 == 0 ? R"(a "quoted", [bracketed] {braced} \)" : "plain") +
           std::string(static_cast<size_t>(200 + i % 50), 'x') + (i % 5 == 0 ? "\\" : "") +
           std::to_string(i);
  };
  auto itemText = [&](int i) {
    // Items 999 and 1999 are bare nulls, so the text also ends in one.
    if (i % 1000 == 999) return std::string("null");
    JsonWriter w(JsonStyle::Compact);
    writeRecord<Item>(w, Item{name(i), i, {"]", "},{"}, std::nullopt}, kItemFields);
    return std::move(w.text());
  };
  std::string text = "\n [";
  for (int i = 0; i < kItems; ++i) text += (i == 0 ? "" : i % 2 ? " ,\n" : ",") + itemText(i);
  text += "]\n";

  auto items = decodeItems(text);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) {
    const Item& item = (*items)[static_cast<size_t>(i)];
    if (i % 1000 == 999) {
      ASSERT_EQ(item.Name, "") << i;
      continue;
    }
    ASSERT_EQ(item.Name, name(i)) << i;
    ASSERT_EQ(item.Count, i);
    ASSERT_EQ(item.Tags, (std::vector<std::string>{"]", "},{"}));
  }

  // Errors are those of the whole text, wherever they are.
  auto wrongType = text;
  // The pattern is 12 characters long and occurs once, as counts run only up to 1998. Index 1500
  // is entry 1501.
  wrongType.replace(wrongType.find(R"("count":1500)"), 12, R"("count":"1")");
  EXPECT_EQ(decodeItems(wrongType).error().message(),
            R"(entry 1501: cannot decode string into field "count" of type integer)");
  // Even items follow a bare comma, so the pattern exists; the tag "},{" cannot match it, since a
  // bracket comes after its closing quote.
  const size_t late = text.find(R"(},{"name")", text.size() / 2) + 1;  // a comma between items
  // Taking three characters off wrongType leaves a final "nul", a syntax error far behind the
  // wrong type in entry 1501, and the later error must be the one reported.
  for (std::string damaged : {
           text.substr(0, text.size() - 2) + ",]",  // a comma before the end
           text + "x",                              // something after it
           text.substr(0, text.size() / 2),         // cut short
           std::string(text).replace(late, 1, " "), std::string(text).replace(late, 1, ",,"),
           wrongType.substr(0, wrongType.size() - 3),  // a syntax error wins
       }) {
    auto result = decodeItems(damaged);
    ASSERT_FALSE(result);
    // The reference comes from the text read in one go, so places must be counted from its start,
    // not from that of a batch.
    EXPECT_EQ(result.error().message(), wholeTextError(damaged));
  }
}

}  // namespace
}  // namespace postwick
