#include "base/json_record.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

struct Item {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
  std::optional<std::vector<std::string>> Files;
};

constexpr JsonField<Item> kItemFields[] = {
    {"name", &Item::Name},
    {"count", &Item::Count, Written::UnlessEmpty},
    {"tags", &Item::Tags, Written::UnlessEmpty},
    {"files", &Item::Files},
};

constexpr RecordShape kItems{
    .list = true, .listName = "the items", .recordName = "an item", .numbered = true};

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
  // A syntax error later in the text wins over a wrong type before it, and is
  // described as parseJson describes it.
  auto items = decodeItems(R"([{"count": "1"}, )");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message(), parseJson(R"([{"count": "1"}, )").error().message());
  EXPECT_TRUE(items.error().message().starts_with("parse error at line 1, column 18"))
      << items.error().message();
}

}  // namespace
}  // namespace postwick
