/*
 * Checks the string functions with tables of input and expected result, then globFiles against
 * real files. Each table loop prints the failing input. The Glob fixture builds a small folder
 * tree and makes it the working directory, so patterns can be relative. That directory belongs to
 * the whole process, so the fixture puts the old one back after each test.
 */
#include "mail/file_patterns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

// A bare name runs as far as it can: "$PW_DIR_x" looks up the unset PW_DIR_x and gives "", while
// braces end the name before the "x" in "${PW_DIR}x/a".
TEST(ExpandReferences, NamesBracesHomeAndLoneDollars) {
  const Environment env = makeEnvironment("/home/ann", {{"PW_DIR", "/data"}});
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"$PW_DIR/*.pdf", "/data/*.pdf"},
      {"${PW_DIR}x/a", "/datax/a"},
      {"${~}/docs", "/home/ann/docs"},
      {"~/docs/*.txt", "~/docs/*.txt"},
      {"cost$", "cost$"},
      {"$-x $ y", "$-x $ y"},
      {"a${}b", "a${}b"},
      {"a${PW_DIR", "a${PW_DIR"},
      {"[$PW_UNSET]", "[]"},
      {"$PW_DIR_x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expandReferences(env, c.in), c.out) << c.in;
}

// In "../../a/.." the last ".." cancels "a", but the leading two have nothing before them to
// remove and stay.
TEST(CleanPath, Lexical) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},       {".", "."},       {"a//b", "a/b"},         {"./a/./b/", "a/b"},
      {"a/../b", "b"}, {"../a", "../a"}, {"../../a/..", "../.."}, {"/../a", "/a"},
      {"/", "/"},      {"a/b/..", "a"},  {"a/..", "."},           {"//x//", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// After C++ escaping, "a\\\\*.txt" holds two backslashes: the first escapes the second, which
// leaves the star active.
TEST(HasWildcards, OnlyUnescapedStarQuestionAndBracket) {
  struct Case {
    const char* pattern;
    bool wild;
  } cases[] = {
      {"report.pdf", false}, {"out/*.csv", true},  {"a?.txt", true},  {"[ab].txt", true},
      {"a\\*.txt", false},   {"a\\\\*.txt", true}, {"dir]/x", false}, {"$HOME/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasWildcards(c.pattern), c.wild) << c.pattern;
}

// "é" is two bytes in UTF-8 yet matches one "?" and not two, so matching goes by character. Only
// "^" negates a set, so "[!a]" matches "!" itself.
TEST(MatchPattern, ShellRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", ".hidden", true},     {"*.txt", "a.txt", true}, {"*.txt", "a.txt.bak", false},
      {"a*b*c", "axxbyyc", true}, {"a*", "a/b", false},     {"?", "é", true},
      {"??", "é", false},         {"[a-c]x", "bx", true},   {"[^a-c]x", "bx", false},
      {"[!a]", "!", true},        {"\\*", "*", true},       {"\\*", "a", false},
      {"[\\]]", "]", true},       {"a?c", "a/c", false},    {"*x", "abx", true},
  };
  for (const auto& c : cases) {
    auto matched = matchPattern(c.pattern, c.name);
    ASSERT_TRUE(matched) << c.pattern;
    EXPECT_EQ(*matched, c.matches) << c.pattern << " vs " << c.name;
  }
  // "a[" already differs from "zzz" at the first character, so the matcher must still check the
  // rest of the pattern.
  for (const char* bad : {"[", "a[", "[]", "[a-]", "x\\", "[^]", "*[z", "ok*[-a]"}) {
    auto matched = matchPattern(bad, "zzz");
    ASSERT_FALSE(matched) << bad;
    EXPECT_EQ(matched.error().message(), "syntax error in pattern");
  }
}

class Glob : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Read during construction, before SetUp changes the directory.
  std::filesystem::path old = std::filesystem::current_path();

  void SetUp() override {
    ::mkdir((dir / "docs").c_str(), 0700);
    ::mkdir((dir / "docs/sub").c_str(), 0700);
    ::mkdir((dir / "more").c_str(), 0700);
    for (const char* name : {"docs/b.pdf", "docs/a.pdf", "docs/.secret.pdf", "docs/B.pdf",
                             "docs/sub/c.pdf", "more/d.pdf", "docs/[x].txt"}) {
      spit(dir / name, "x");
    }
    ::symlink("nowhere", (dir / "docs/dangling").c_str());
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(old); }

  // An ASSERT macro cannot be used here, since it returns void; after a failure the empty list
  // lets the caller's comparison run.
  std::vector<std::string> glob(const std::string& pattern) {
    auto matches = globFiles(pattern);
    EXPECT_TRUE(matches) << pattern;
    return matches.value_or(std::vector<std::string>{});
  }
};

// Byte order puts "." (0x2E) before "B" (0x42) before "a" (0x61).
TEST_F(Glob, DotFilesIncludedSortedBytewise) {
  EXPECT_EQ(glob("docs/*.pdf"), (std::vector<std::string>{"docs/.secret.pdf", "docs/B.pdf",
                                                          "docs/a.pdf", "docs/b.pdf"}));
  EXPECT_EQ(glob("*/?.pdf"),
            (std::vector<std::string>{"docs/B.pdf", "docs/a.pdf", "docs/b.pdf", "more/d.pdf"}));
  EXPECT_EQ(glob("docs/*/c.pdf"), (std::vector<std::string>{"docs/sub/c.pdf"}));
  for (const auto& match : glob("docs/*")) {
    EXPECT_NE(std::filesystem::path(match).filename(), ".");
    EXPECT_NE(std::filesystem::path(match).filename(), "..");
  }
}

TEST_F(Glob, LiteralPatternsNameThemselvesWhenSomethingIsThere) {
  EXPECT_EQ(glob("docs/a.pdf"), (std::vector<std::string>{"docs/a.pdf"}));
  // The link's target does not exist, so the lookup must not follow the link.
  EXPECT_EQ(glob("docs/dangling"), (std::vector<std::string>{"docs/dangling"}));
  EXPECT_EQ(glob("docs/missing.pdf"), std::vector<std::string>{});
  EXPECT_EQ(glob(dir / "more/d.pdf"), (std::vector<std::string>{dir / "more/d.pdf"}));
  EXPECT_EQ(glob("docs/\\[x].txt"), (std::vector<std::string>{"docs/[x].txt"}));
  EXPECT_EQ(glob("nothere/*.pdf"), std::vector<std::string>{});
}

TEST_F(Glob, MalformedPatternIsAnError) {
  auto matches = globFiles("docs/[a.pdf");
  ASSERT_FALSE(matches);
  EXPECT_EQ(matches.error().message(), "syntax error in pattern");
  EXPECT_FALSE(globFiles("nothere/[").has_value());
}

}  // namespace
}  // namespace postwick
