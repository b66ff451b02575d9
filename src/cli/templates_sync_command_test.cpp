/*
 * Checks the merge rule on records held in memory, with no network and no template file.
 */
#include "cli/templates_sync_command.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

EmailTemplate named(std::string name, std::string subject) {
  EmailTemplate t;
  t.Name = std::move(name);
  t.Subject = std::move(subject);
  return t;
}

TEST(MergeTemplates, LocalWinsAndFetchedDuplicatesStay) {
  std::vector<EmailTemplate> local = {named("welcome", "local"), named("b", "local b")};
  std::vector<EmailTemplate> fetched = {named("invoice", "1"), named("welcome", "remote"),
                                        named("invoice", "2")};
  auto merged = mergeTemplates(local, fetched);
  // Two local and three fetched, less the "welcome" that the local list already has, make four.
  // The subjects "1" and "2" tell the two "invoice" records apart.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0], local[0]);
  EXPECT_EQ(merged[1], local[1]);
  EXPECT_EQ(merged[2].Subject, "1");
  EXPECT_EQ(merged[3].Subject, "2");
  EXPECT_TRUE(mergeTemplates({}, {}).empty());
}

}  // namespace
}  // namespace postwick
