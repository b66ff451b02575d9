/*
 * Checks events in memory, with no log or journal file. The first test applies a run of events to
 * one record, each step building on the counts and times left before it, so the order of the calls
 * matters. The second encodes events, compares the exact text and decodes it again.
 */
#include "records/sent_event.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

// The times can be plain labels such as "t1" because applySentEvent stores them without parsing.
// It does not compare Token with the record's either: matching the two is left to its caller.
SentEvent at(std::string_view kind, std::string time, std::int64_t link = 0) {
  return SentEvent{.Event = std::string(kind), .Token = "T", .Time = std::move(time), .Link = link};
}

TEST(SentEvent, EachKindChangesItsRecordAsTheRoutesDescribe) {
  SentEntry e;
  e.TrackingToken = "T";
  e.Links = {"https://a.example/", "https://b.example/"};
  applySentEvent(e, at(kEventClick, "t1", 1));  // a click on a message never opened opens it
  EXPECT_EQ(e.ClickCount, 1);
  EXPECT_EQ(e.FirstClickAt, "t1");
  EXPECT_EQ(e.OpenCount, 1);
  EXPECT_EQ(e.UniqueOpens, std::vector<std::string>{"t1"});
  // Only ClickCount moves, from 1 to 2: the first click's time is set and the message already
  // counts as opened.
  applySentEvent(e, at(kEventClick, "t2", 0));
  applySentEvent(e, at(kEventClick, "t3", 2));  // no such link
  EXPECT_EQ(e.ClickCount, 2);
  EXPECT_EQ(e.FirstClickAt, "t1");
  EXPECT_EQ(e.OpenCount, 1);
  // A second open raises OpenCount to 2 and moves LastOpened, while UniqueOpens keeps its single
  // "t1".
  applySentEvent(e, at(kEventOpen, "t4"));
  EXPECT_EQ(e.OpenCount, 2);
  EXPECT_EQ(e.LastOpened, "t4");
  EXPECT_EQ(e.UniqueOpens, std::vector<std::string>{"t1"});
  applySentEvent(e, at(kEventBounce, "t5"));
  // Matches no branch of applySentEvent, so the bounce's count and time stand.
  applySentEvent(e, at(kEventUnsubscribe, "t6"));
  EXPECT_EQ(e.BounceCount, 1);
  EXPECT_EQ(e.BouncedAt, "t5");

  // A webhook's outcome sets what it says, however often it is applied, and
  // counts nothing.
  SentEvent webhook = at(kEventWebhook, "t7");
  webhook.WebhookStatus = "failed";
  webhook.WebhookAttempts = 3;
  const SentEntry before = e;
  for (int i = 0; i < 2; ++i) {
    applySentEvent(e, webhook);
    EXPECT_EQ(e.WebhookStatus, "failed");
    EXPECT_EQ(e.WebhookAttempts, 3);
  }
  EXPECT_EQ(e.OpenCount, before.OpenCount);
  EXPECT_EQ(e.ClickCount, before.ClickCount);
  EXPECT_EQ(e.BounceCount, before.BounceCount);
  EXPECT_EQ(e.BouncedAt, before.BouncedAt);
  // Comparing the whole JSON with that of empty totals covers every metric at once, total_sends
  // included.
  Metrics totals;
  countEvent(totals, webhook);
  EXPECT_EQ(metricsJson(totals), metricsJson(Metrics{}));
}

TEST(SentEvent, LinesRoundTripAndAreToldFromRecords) {
  SentEvent e = at(kEventBounce, "2025-01-31T14:05:09+01:00");
  e.Address = "<ann@example.org>";
  const std::string line = encodeSentEvent(e);
  // Zero counts and empty strings leave no key, and the angle brackets are written as escapes that
  // decoding turns back.
  EXPECT_EQ(line, R"({"event":"bounce","token":"T","time":"2025-01-31T14:05:09+01:00",)"
                  R"("address":"\u003cann@example.org\u003e"})");
  EXPECT_TRUE(isEventLine(line));
  EXPECT_FALSE(isEventLine(R"({"to":["a@b"]})"));
  std::vector<SentEvent> read;
  // The decoder takes an array, so the single line is wrapped in brackets.
  ASSERT_TRUE(decodeSentEvents("[" + line + "]", [&](SentEvent& one) { read.push_back(one); }));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Address, e.Address);
  EXPECT_EQ(read[0].Event, "bounce");

  SentEvent webhook = at(kEventWebhook, "2025-01-31T14:05:09+01:00");
  webhook.WebhookStatus = "200 OK";
  webhook.WebhookAttempts = 3;
  const std::string webhookLine = encodeSentEvent(webhook);
  EXPECT_EQ(webhookLine, R"({"event":"webhook","token":"T","time":"2025-01-31T14:05:09+01:00",)"
                         R"("webhook_status":"200 OK","webhook_attempts":3})");
  EXPECT_TRUE(isEventLine(webhookLine));
  // The visitor appends, so without this the size below would be 2.
  read.clear();
  ASSERT_TRUE(
      decodeSentEvents("[" + webhookLine + "]", [&](SentEvent& one) { read.push_back(one); }));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].WebhookStatus, "200 OK");
  EXPECT_EQ(read[0].WebhookAttempts, 3);
}

}  // namespace
}  // namespace postwick
