/*
 * Covers the cutting of mbox texts on strings in memory, and the reading of folders on scratch
 * directories filled file by file.
 */
#include "bounces/message_sources.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

// The first message has both quoting depths, and each line must lose exactly one ">". Its closing
// blank line goes as the separator, while the one after the subject stays because only the end is
// trimmed.
TEST(SplitMbox, CutsAtFromLinesAndUnquotesQuotedOnes) {
  const auto messages = splitMbox(
      "From a@b Sat Jan  2 10:00:00 2027\nSubject: one\n\n>From here\n>>From there\n\n"
      "From c@d Sat Jan  2 10:01:00 2027\nSubject: two\n\nbody\n",
      "box");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].source, "box:1");
  EXPECT_EQ(messages[0].bytes, "Subject: one\n\nFrom here\n>From there\n");
  EXPECT_EQ(messages[1].source, "box:2");
  EXPECT_EQ(messages[1].bytes, "Subject: two\n\nbody\n");
}

// A "From " line further down must not cut a text that does not begin with one, and the source
// then stays the plain name without a number.
TEST(SplitMbox, TakesATextWithoutFromLineAsOneMessage) {
  const auto messages = splitMbox("Subject: x\n\nFrom inside the body\n", "m.eml");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].source, "m.eml");
  EXPECT_EQ(messages[0].bytes, "Subject: x\n\nFrom inside the body\n");
}

// The files are written out of order on purpose. "c1" has the lowest name but comes last, because
// new/ is read before cur/ and names are sorted only within each. The file in tmp/ must not appear
// at all.
TEST(ReadMessages, ReadsAMaildirNewThenCurByName) {
  ScratchDir dir;
  for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directory(dir / sub);
  spit(dir / "cur/1.host:2,S", "c1");
  spit(dir / "new/2.host", "n2");
  spit(dir / "new/1.host", "n1");
  spit(dir / "tmp/3.host", "being delivered");
  auto messages = readMessages(dir.path());
  ASSERT_TRUE(messages);
  std::vector<std::string> bytes;
  for (const auto& m : *messages) bytes.push_back(m.bytes);
  EXPECT_EQ(bytes, (std::vector<std::string>{"n1", "n2", "c1"}));
}

// The scratch folder is empty, so it has neither subfolder. The missing path must keep its
// not-found error, so that callers can tell it from other failures.
TEST(ReadMessages, RefusesAFolderThatIsNoMaildirAndAMissingPath) {
  ScratchDir dir;
  auto folder = readMessages(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("not a Maildir"), std::string::npos);
  auto missing = readMessages(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
}

}  // namespace
}  // namespace postwick
