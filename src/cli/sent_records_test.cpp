#include "cli/sent_records.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(SentFilter, EveryGivenFilterMustHold) {
  SentEntry entry;
  entry.To = {"bob@example.org", "\"Ann\" <Ann@Example.COM>"};
  entry.Status = "failed";
  entry.Batch = "b1";
  struct Case {
    SentFilter filter;
    bool matches;
  };
  const Case cases[] = {
      {{}, true},
      {{true, "", ""}, true},
      {{false, "ann@example.com", ""}, true},
      {{false, "<ANN@example.com>", ""}, true},
      {{false, "ann@example.org", ""}, false},
      {{false, "", "b1"}, true},
      {{false, "", "b"}, false},
      {{.failed = true, .to = "bob@example.org", .batch = "b2"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentEntryMatches(c.filter, entry), c.matches) << c.filter.to << c.filter.batch;
  }
  entry.Status = "sent";
  EXPECT_FALSE(sentEntryMatches({true, "", ""}, entry));
}

}  // namespace
}  // namespace postwick
