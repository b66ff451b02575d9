/*
 * Checks the form of the tokens, where the pixel lands in the HTML, and how opens and bounces
 * count on records in a scratch log. The event tests seed records with saveSentLog, record events
 * by token and read the result back with loadSentLog. Where nothing may be recorded, they compare
 * the log's bytes or check that no file appears.
 */
#include "records/tracking.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "records/sent_log.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;

// Spelled out in full for the token "T", so a change to the default base or to the tag's
// attributes fails the tests too.
constexpr std::string_view kPixel =
    "<img src=\"http://localhost:5090/track/open/T\" width=\"1\" height=\"1\" "
    "style=\"display:none\"/>";

TEST(TrackingToken, IsThirtyTwoLowerHexDigitsAndFresh) {
  auto a = generateTrackingToken(randomHex);
  auto b = generateTrackingToken(randomHex);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // With 128 random bits each, two equal tokens are as good as impossible.
  EXPECT_NE(*a, *b);
}

TEST(OpenPixel, GoesBeforeTheFirstClosingBodyTag) {
  const std::string px(kPixel);
  struct Case {
    std::string html, want;
  };
  // An inserted pixel is followed by a line feed, an appended one is not. Of two closing tags the
  // first counts, in any letter case, and "</bod" is a tag cut short that must not match.
  for (const Case& c : {
           Case{"<p>x</p></body></html>", "<p>x</p>" + px + "\n</body></html>"},
           Case{"<P>x</BODY>", "<P>x" + px + "\n</BODY>"},
           Case{"a</Body>b</body>", "a" + px + "\n</Body>b</body>"},
           Case{"<p>no closing tag</p>", "<p>no closing tag</p>" + px},
           Case{"", px},
           Case{"</bod", "</bod" + px},
       }) {
    EXPECT_EQ(injectOpenPixel(c.html, "T"), c.want) << c.html;
  }
}

TEST(OpenPixel, FollowsTheTrackingAddress) {
  EXPECT_EQ(publicBase(""), "http://localhost:5090");
  // All trailing slashes go while the path /pw stays; one left over would give "//track" in the
  // pixel's address.
  EXPECT_EQ(publicBase("https://t.example.org/pw//"), "https://t.example.org/pw");
  EXPECT_EQ(injectOpenPixel("<p>x</p>", "T", publicBase("https://t.example.org/pw/")),
            "<p>x</p><img src=\"https://t.example.org/pw/track/open/T\" width=\"1\" height=\"1\" "
            "style=\"display:none\"/>");
}

class RecordEventTest : public ::testing::Test {
 protected:
  ScratchDir home;
  Environment env = makeEnvironment(home.path());

  void seed(const std::vector<std::string>& tokens) {
    std::vector<SentEntry> entries;
    for (const auto& token : tokens) {
      SentEntry e;
      e.To = {"a@b"};
      e.Status = "sent";
      e.TrackingToken = token;
      entries.push_back(e);
    }
    // A failed ASSERT returns from this helper only, and the test that called it goes on.
    ASSERT_TRUE(saveSentLog(env, entries));
  }
};

TEST_F(RecordEventTest, OpensAndBouncesCountOnTheFirstMatchingRecord) {
  // Two records share "bbb": every event must land on index 1 and leave index 2 at zero.
  seed({"aaa", "bbb", "bbb"});
  EXPECT_TRUE(recordOpen(env, "bbb"));
  auto afterFirst = loadSentLog(env);
  ASSERT_TRUE(afterFirst);
  // After a single open this is the time of the first one. It is kept because later opens may move
  // LastOpened on.
  const std::string firstOpen = (*afterFirst)[1].LastOpened;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(recordOpen(env, "bbb"));
  EXPECT_TRUE(recordBounce(env, "bbb"));
  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].OpenCount, 0);
  // One open before the first load and two in the loop.
  EXPECT_EQ((*log)[1].OpenCount, 3);
  EXPECT_EQ((*log)[1].BounceCount, 1);
  EXPECT_FALSE((*log)[1].LastOpened.empty());
  EXPECT_FALSE((*log)[1].BouncedAt.empty());
  // Three opens of one message are one unique open, at the first open's time.
  EXPECT_EQ((*log)[1].UniqueOpens, std::vector<std::string>{firstOpen});
  EXPECT_TRUE((*log)[0].UniqueOpens.empty());
  EXPECT_EQ((*log)[2].OpenCount, 0);
}

TEST_F(RecordEventTest, UnknownTokenOrBadLogChangesNothing) {
  seed({"aaa"});
  std::string before = slurp(env.sentLog);
  // A token matches only whole and in the same letter case, so neither its beginning nor its
  // capitals find "aaa".
  EXPECT_FALSE(recordOpen(env, "aa"));
  EXPECT_FALSE(recordBounce(env, "AAA"));
  EXPECT_EQ(slurp(env.sentLog), before);

  // The token was on record a moment ago, but a log that cannot be parsed must give false and keep
  // its bytes.
  testing::spit(env.sentLog, "[{");
  EXPECT_FALSE(recordOpen(env, "aaa"));
  EXPECT_EQ(slurp(env.sentLog), "[{");
}

// Each counter gets two events. One that starts at kMax - 1 reaches kMax with the first and has to
// stay there with the second; one that starts at kMax must not move at all. Adding 1 to it would
// overflow a signed integer, which is undefined behaviour. The two records swap the starting
// values, so both counters go through both cases.
TEST_F(RecordEventTest, CountsStopAtTheLargestValue) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  seed({"aaa", "bbb"});
  auto log = loadSentLog(env);
  ASSERT_TRUE(log);
  (*log)[0].OpenCount = kMax - 1;
  (*log)[0].BounceCount = kMax;
  (*log)[1].OpenCount = kMax;
  (*log)[1].BounceCount = kMax - 1;
  ASSERT_TRUE(saveSentLog(env, *log));
  for (const char* token : {"aaa", "bbb"}) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(recordOpen(env, token));
      EXPECT_TRUE(recordBounce(env, token));
    }
  }
  log = loadSentLog(env);
  ASSERT_TRUE(log);
  for (const SentEntry& entry : *log) {
    EXPECT_EQ(entry.OpenCount, kMax) << entry.TrackingToken;
    EXPECT_EQ(entry.BounceCount, kMax) << entry.TrackingToken;
    // The time of an open is noted even when the count can rise no further.
    EXPECT_FALSE(entry.LastOpened.empty());
  }
}

// A missing log holds no records, and looking for a token in it must not create the file.
TEST_F(RecordEventTest, NoLogMeansNoRecord) {
  EXPECT_FALSE(recordOpen(env, "aaa"));
  EXPECT_FALSE(std::filesystem::exists(env.sentLog));
}

}  // namespace
}  // namespace postwick
