#include "records/link_tracking.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

constexpr std::string_view kBase = "https://t.example";
constexpr std::string_view kKeep = "https://t.example/u/T";

TEST(TrackLinks, RewritesWebLinksOfAnchorsOnly) {
  struct Case {
    std::string html, want;
    std::vector<std::string> links;
  } cases[] = {
      {R"(<a href="https://a.example/x?p=1&amp;q=2">A</a>)",
       R"(<a href="https://t.example/c/T/0">A</a>)",
       {"https://a.example/x?p=1&q=2"}},
      {R"(<A class='b' HREF = 'HTTP://b.example/'>B</A><a href=http://c.example/>C</a>)",
       R"(<A class='b' HREF = 'https://t.example/c/T/0'>B</A><a href="https://t.example/c/T/1">C</a>)",
       {"HTTP://b.example/", "http://c.example/"}},
      // Not web addresses, not anchors, or the unsubscribe link: unchanged.
      {R"(<a href="mailto:x@y.test">m</a><a href="#top">t</a><abbr href="http://x/">)"
       R"(<img src="http://i.example/p.png"><a href="https://t.example/u/T">u</a>)",
       R"(<a href="mailto:x@y.test">m</a><a href="#top">t</a><abbr href="http://x/">)"
       R"(<img src="http://i.example/p.png"><a href="https://t.example/u/T">u</a>)",
       {}},
      // A ">" inside a quoted value does not end the tag.
      {R"(<a title="a>b" href="https://d.example/">D</a>)",
       R"(<a title="a>b" href="https://t.example/c/T/0">D</a>)",
       {"https://d.example/"}},
      {"<a", "<a", {}},
      {R"(<a href="https://e.example/)",
       R"(<a href="https://t.example/c/T/0")",
       {"https://e.example/"}},
  };
  for (const Case& c : cases) {
    TrackedLinks tracked = trackLinks(c.html, kBase, "T", kKeep);
    EXPECT_EQ(tracked.html, c.want) << c.html;
    EXPECT_EQ(tracked.links, c.links) << c.html;
  }
}

TEST(TrackLinks, ParsesClickPaths) {
  std::string token;
  std::size_t n = 9;
  ASSERT_TRUE(parseClickPath("abc/2", token, n));
  EXPECT_EQ(token, "abc");
  EXPECT_EQ(n, 2u);
  for (std::string_view bad : {"abc", "abc/", "/2", "abc/-1", "abc/+1", "abc/x", "abc/1x"}) {
    EXPECT_FALSE(parseClickPath(bad, token, n)) << bad;
  }
}

TEST(CountClick, CountsOnceOpensAnUnopenedMessageAndGivesTheStoredAddress) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  env.now = [] { return std::time_t{1738332309}; };
  SentEntry entry;
  entry.TrackingToken = "T";
  entry.Links = {"https://a.example/", "https://b.example/"};
  std::string target;
  auto click = countClick(env, "T", 1, target);
  EXPECT_TRUE(click(entry));
  EXPECT_EQ(target, "https://b.example/");
  EXPECT_EQ(entry.ClickCount, 1);
  EXPECT_EQ(entry.FirstClickAt, rfc3339(env.now()));
  EXPECT_EQ(entry.OpenCount, 1);
  EXPECT_EQ(entry.LastOpened, rfc3339(env.now()));

  env.now = [] { return std::time_t{1738332400}; };
  std::string again;
  EXPECT_TRUE(countClick(env, "T", 0, again)(entry));
  EXPECT_EQ(again, "https://a.example/");
  EXPECT_EQ(entry.ClickCount, 2);
  EXPECT_EQ(entry.FirstClickAt, rfc3339(1738332309));
  EXPECT_EQ(entry.OpenCount, 1);  // opened already

  std::string none;
  EXPECT_FALSE(countClick(env, "T", 2, none)(entry));
  EXPECT_FALSE(countClick(env, "U", 0, none)(entry));
  EXPECT_EQ(none, "");
  EXPECT_EQ(entry.ClickCount, 2);
}

}  // namespace
}  // namespace postwick
