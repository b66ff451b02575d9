/*
 * Compares the rewritten HTML and the stored addresses with hand-written ones, and checks which
 * click paths parse.
 */
#include "records/link_tracking.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

constexpr std::string_view kBase = "https://t.example";
// A web address under kBase itself, so only the comparison with keep leaves it as it is.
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
  // The HTML shows the numbers running on across anchors (0, then 1), an unquoted value gaining
  // quotes and a cut-off one being closed, while links must hold the decoded originals in the same
  // order.
  for (const Case& c : cases) {
    TrackedLinks tracked = trackLinks(c.html, kBase, "T", kKeep);
    EXPECT_EQ(tracked.html, c.want) << c.html;
    EXPECT_EQ(tracked.links, c.links) << c.html;
  }
}

TEST(TrackLinks, ParsesClickPaths) {
  std::string token;
  // Starts at a number the path does not give, so the check below proves that n was written.
  std::size_t n = 9;
  ASSERT_TRUE(parseClickPath("abc/2", token, n));
  EXPECT_EQ(token, "abc");
  EXPECT_EQ(n, 2u);
  // The ways to fail: no slash, no number, no token, a sign, no digits, and a digit with a tail.
  for (std::string_view bad : {"abc", "abc/", "/2", "abc/-1", "abc/+1", "abc/x", "abc/1x"}) {
    EXPECT_FALSE(parseClickPath(bad, token, n)) << bad;
  }
}

}  // namespace
}  // namespace postwick
