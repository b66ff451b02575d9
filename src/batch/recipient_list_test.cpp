#include "batch/recipient_list.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

std::vector<RecipientRow> rows(std::string_view text) {
  auto list = RecipientList::open(text);
  EXPECT_TRUE(list) << list.error().message();
  std::vector<RecipientRow> all;
  RecipientRow row;
  while (list) {
    auto more = list->next(row);
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) break;
    all.push_back(row);
  }
  return all;
}

TEST(RecipientList, ColumnsBecomeVariablesAndTheAddressColumnIsEmail) {
  auto all = rows(" Name ,  EMAIL ,plan\nZoë,\" zoe@example.com \",\"gold, yearly\"\n");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].number, 2u);
  EXPECT_EQ(all[0].check, RowCheck::Valid);
  EXPECT_EQ(all[0].address, "zoe@example.com");
  EXPECT_EQ(all[0].vars,
            (std::map<std::string, std::string>{
                {"Name", "Zoë"}, {"email", "zoe@example.com"}, {"plan", "gold, yearly"}}));
}

TEST(RecipientList, BadRowsAreFlaggedAndTheRestGoOn) {
  auto all = rows(
      "email,name\n"
      "a@x.org,A\n"
      ",empty\n"
      "nobody,no at\n"
      "\"b@x.org\nc@x.org\",two lines\n"
      "A@X.ORG,again\n"
      "d@x.org\n"
      "e@x.org,E,extra\n"
      "f@x.org,F\n");
  std::vector<std::pair<RowCheck, std::string>> checks;
  for (const RecipientRow& row : all) checks.emplace_back(row.check, row.problem);
  EXPECT_EQ(checks, (std::vector<std::pair<RowCheck, std::string>>{
                        {RowCheck::Valid, ""},
                        {RowCheck::Invalid, "no address"},
                        {RowCheck::Invalid, "invalid address \"nobody\""},
                        {RowCheck::Invalid, "the address holds a line break or NUL"},
                        {RowCheck::Duplicate, "duplicate of row 2"},
                        {RowCheck::Invalid, "1 fields where the header has 2"},
                        {RowCheck::Invalid, "3 fields where the header has 2"},
                        {RowCheck::Valid, ""},
                    }));
  EXPECT_EQ(all.back().number, 9u);
}

TEST(RecipientList, OneAddressPerRowComparedByMailbox) {
  auto all = rows(
      "email\n"
      "\"\"\"Doe, Ann\"\" <ann@x.org>\"\n"
      "ANN@X.ORG\n"
      "\"a@x.org, b@x.org\"\n"
      "c@x.org,\n"
      "\"c@x.org,\"\n"
      "d@x.org> NOTIFY=NEVER\n");
  std::vector<std::pair<RowCheck, std::string>> checks;
  for (const RecipientRow& row : all) checks.emplace_back(row.check, row.problem);
  EXPECT_EQ(checks, (std::vector<std::pair<RowCheck, std::string>>{
                        {RowCheck::Valid, ""},
                        {RowCheck::Duplicate, "duplicate of row 2"},
                        {RowCheck::Invalid, "more than one address in \"a@x.org, b@x.org\""},
                        {RowCheck::Invalid, "2 fields where the header has 1"},
                        {RowCheck::Invalid, "invalid address \"c@x.org,\""},
                        {RowCheck::Invalid, "invalid address \"d@x.org> NOTIFY=NEVER\""},
                    }));
  EXPECT_EQ(all[0].address, "\"Doe, Ann\" <ann@x.org>");
}

TEST(RecipientList, HeaderErrors) {
  for (auto [text, error] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"", "the recipient list is empty"},
           {"\xEF\xBB\xBF\n\n", "the recipient list is empty"},
           {"name,mail\nA,a@x\n", "the recipient list has no \"email\" column"},
           {"\"email\n", "row 1: quoted field not closed"},
       }) {
    auto list = RecipientList::open(text);
    ASSERT_FALSE(list) << text;
    EXPECT_EQ(list.error().message(), error);
  }
  // A byte-order mark before the header is not part of the first column's name.
  EXPECT_TRUE(
      RecipientList::open("\xEF\xBB\xBF"
                          "email\na@x\n"));
}

}  // namespace
}  // namespace postwick
