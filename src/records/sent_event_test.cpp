#include "records/sent_event.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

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
  applySentEvent(e, at(kEventClick, "t2", 0));
  applySentEvent(e, at(kEventClick, "t3", 2));  // no such link
  EXPECT_EQ(e.ClickCount, 2);
  EXPECT_EQ(e.FirstClickAt, "t1");
  EXPECT_EQ(e.OpenCount, 1);
  applySentEvent(e, at(kEventOpen, "t4"));
  EXPECT_EQ(e.OpenCount, 2);
  EXPECT_EQ(e.LastOpened, "t4");
  EXPECT_EQ(e.UniqueOpens, std::vector<std::string>{"t1"});
  applySentEvent(e, at(kEventBounce, "t5"));
  applySentEvent(e, at(kEventUnsubscribe, "t6"));
  EXPECT_EQ(e.BounceCount, 1);
  EXPECT_EQ(e.BouncedAt, "t5");
}

TEST(SentEvent, LinesRoundTripAndAreToldFromRecords) {
  SentEvent e = at(kEventBounce, "2025-01-31T14:05:09+01:00");
  e.Address = "<ann@example.org>";
  const std::string line = encodeSentEvent(e);
  EXPECT_EQ(line, R"({"event":"bounce","token":"T","time":"2025-01-31T14:05:09+01:00",)"
                  R"("address":"\u003cann@example.org\u003e"})");
  EXPECT_TRUE(isEventLine(line));
  EXPECT_FALSE(isEventLine(R"({"to":["a@b"]})"));
  std::vector<SentEvent> read;
  ASSERT_TRUE(decodeSentEvents("[" + line + "]", [&](SentEvent& one) { read.push_back(one); }));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Address, e.Address);
  EXPECT_EQ(read[0].Event, "bounce");
}

}  // namespace
}  // namespace postwick
