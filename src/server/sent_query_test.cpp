#include "server/sent_query.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

SentEntry entry(std::string token, std::vector<std::string> to, std::string subject) {
  SentEntry e;
  e.TrackingToken = std::move(token);
  e.To = std::move(to);
  e.Subject = std::move(subject);
  return e;
}

std::vector<std::string> select(SentQuery query, bool* beforeFound = nullptr) {
  std::vector<SentEntry> log = {
      entry("t1", {"Ann@Example.com"}, "Invoice"), entry("t2", {"bob@x.org"}, "Hello"),
      entry("t3", {"cy@x.org", "ann@example.com"}, "Re: invoice"),
      entry("t4", {"dee@x.org"}, "Report"), entry("t5", {"eve@x.org"}, "INVOICE 2")};
  SentSelection selection(std::move(query));
  for (SentEntry& e : log) selection.offer(e);
  if (beforeFound != nullptr) *beforeFound = selection.beforeFound();
  std::vector<std::string> tokens;
  for (const SentEntry& e : selection.take()) tokens.push_back(e.TrackingToken);
  return tokens;
}

TEST(SentSelection, NewestMatchingOldestFirst) {
  struct Case {
    SentQuery query;
    std::vector<std::string> tokens;
  } cases[] = {
      {{2, {}, ""}, {"t4", "t5"}},
      {{50, {}, ""}, {"t1", "t2", "t3", "t4", "t5"}},
      {{50, {}, "invoice"}, {"t1", "t3", "t5"}},
      {{50, {}, "ann@example"}, {"t1", "t3"}},  // any recipient
      {{2, "t5", "invoice"}, {"t1", "t3"}},
      {{50, "t1", ""}, {}},
      {{1, "t4", ""}, {"t3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.query), c.tokens);
}

TEST(SentSelection, FiltersByStatusBatchAndLocalDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto dated = [](std::string token, std::string status, std::string batch, std::string stamp) {
    SentEntry e = entry(std::move(token), {"a@x.org"}, "s");
    e.Status = std::move(status);
    e.Batch = std::move(batch);
    e.Timestamp = std::move(stamp);
    return e;
  };
  struct Case {
    SentQuery query;
    std::vector<std::string> tokens;
  } cases[] = {
      {{.limit = 9, .status = "failed"}, {"t2", "t4"}},
      {{.limit = 9, .batch = "b1"}, {"t1", "t2"}},
      {{.limit = 9, .since = "2027-01-02"}, {"t2", "t3", "t4"}},
      // The offset counts: 23:30 at -02:00 is the next day here.
      {{.limit = 9, .since = "2027-01-03", .until = "2027-01-03"}, {"t3", "t4"}},
      {{.limit = 9, .status = "failed", .until = "2027-01-02"}, {"t2"}},
  };
  for (const Case& c : cases) {
    SentSelection selection(c.query);
    std::vector<SentEntry> log = {dated("t1", "sent", "b1", "2027-01-01T10:00:00Z"),
                                  dated("t2", "failed", "b1", "2027-01-02T10:00:00Z"),
                                  dated("t3", "sent", "", "2027-01-02T23:30:00-02:00"),
                                  dated("t4", "failed", "", "2027-01-03T08:00:00+01:00"),
                                  dated("t5", "sent", "", "no time")};
    for (SentEntry& e : log) selection.offer(e);
    std::vector<std::string> tokens;
    for (const SentEntry& e : selection.take()) tokens.push_back(e.TrackingToken);
    EXPECT_EQ(tokens, c.tokens);
  }
}

TEST(SentSelection, UnknownBeforeIsReported) {
  bool found = true;
  select({5, "nope", ""}, &found);
  EXPECT_FALSE(found);
  select({5, "t2", ""}, &found);
  EXPECT_TRUE(found);
}

TEST(SentQuery, ParsesTheParametersAndRefusesBadLimits) {
  httplib::Request plain;
  plain.params.emplace("other", "1");
  EXPECT_EQ(*parseSentQuery(plain, 50), std::nullopt);

  httplib::Request query;
  query.params.emplace("q", "AnN");
  auto parsed = parseSentQuery(query, 50);
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ((*parsed)->limit, 50u);
  EXPECT_EQ((*parsed)->text, "ann");
  EXPECT_FALSE((*parsed)->before);

  for (const char* limit : {"0", "501", "-1", "x", "", "1.5"}) {
    httplib::Request bad;
    bad.params.emplace("limit", limit);
    EXPECT_FALSE(parseSentQuery(bad, 50)) << limit;
  }
  httplib::Request emptyBefore;
  emptyBefore.params.emplace("before", "");
  EXPECT_FALSE((*parseSentQuery(emptyBefore, 50))->before);

  for (auto [name, value] : {std::pair{"status", "bounced"}, std::pair{"since", "2027-1-3"},
                             std::pair{"until", "yesterday"}}) {
    httplib::Request bad;
    bad.params.emplace(name, value);
    EXPECT_FALSE(parseSentQuery(bad, 50)) << name;
  }
  httplib::Request filtered;
  filtered.params.emplace("status", "failed");
  EXPECT_EQ((*parseSentQuery(filtered, 50))->status, "failed");

  httplib::Request most;
  most.params.emplace("limit", "500");
  EXPECT_EQ((*parseSentQuery(most, 50))->limit, 500u);
}

}  // namespace
}  // namespace postwick
