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
      {{.failed = true}, true},
      {{.to = "ann@example.com"}, true},
      {{.to = "<ANN@example.com>"}, true},
      {{.to = "ann@example.org"}, false},
      {{.batch = "b1"}, true},
      {{.batch = "b"}, false},
      {{.failed = true, .to = "bob@example.org", .batch = "b2"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentEntryMatches(c.filter, entry), c.matches) << c.filter.to << c.filter.batch;
  }
  entry.Status = "sent";
  EXPECT_FALSE(sentEntryMatches({.failed = true}, entry));
}

}  // namespace
}  // namespace postwick
