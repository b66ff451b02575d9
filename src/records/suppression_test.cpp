/*
 * Runs the suppression functions in a scratch home and checks both their answers and the file they
 * leave behind. The clock is fixed, so the stored times can be compared exactly. One mailbox is
 * added, looked up and removed under different spellings, and a damaged list has to survive failed
 * calls unaltered.
 */
#include "records/suppression.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

class SuppressionTest : public ::testing::Test {
 protected:
  ScratchDir home;
  Environment env = [this] {
    Environment e = makeEnvironment(home.path());
    // The same second on every call, so a time formatted later in a test equals the one stored
    // earlier.
    e.now = [] { return std::time_t{1738332309}; };
    return e;
  }();
};

TEST_F(SuppressionTest, AddsOnceRemovesAndWritesTheFile) {
  // Nothing has been written yet, and a missing file must load as an empty list.
  EXPECT_TRUE(loadSuppressions(env).value().empty());
  EXPECT_TRUE(suppressAddress(env, "Ann <Ann@X.test>", kUnsubscribed).value());
  // The same mailbox in other letters: the file below still shows the first spelling and the first
  // reason.
  EXPECT_FALSE(suppressAddress(env, "ann@x.test", kBounced).value());
  EXPECT_TRUE(suppressAddress(env, "bob@y.test", kManual).value());
  // Formatted here and not written out, because the text carries the local offset and so depends
  // on the machine's time zone.
  const std::string time = rfc3339(env.now());
  EXPECT_EQ(slurp(suppressionPath(env)),
            "[\n  {\n    \"address\": \"Ann@X.test\",\n"
            "    \"reason\": \"unsubscribed\",\n    \"time\": \"" +
                time +
                "\"\n  },\n  {\n    \"address\": \"bob@y.test\",\n"
                "    \"reason\": \"manual\",\n    \"time\": \"" +
                time + "\"\n  }\n]");
  struct stat st {};
  ASSERT_EQ(::stat(suppressionPath(env).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto list = loadSuppressions(env).value();
  EXPECT_TRUE(isSuppressed(list, "ANN@x.test"));
  EXPECT_FALSE(isSuppressed(list, "carol@x.test"));
  EXPECT_TRUE(unsuppressAddress(env, "ann@X.TEST").value());
  EXPECT_FALSE(unsuppressAddress(env, "ann@x.test").value());
  EXPECT_EQ(loadSuppressions(env).value().size(), 1u);
}

// A quoted local part that needs no quotes is the same mailbox, for the
// single lookup and for a batch's set alike.
TEST_F(SuppressionTest, AQuotedLocalPartIsTheSameMailbox) {
  ASSERT_TRUE(suppressAddress(env, "ann@example.com", kUnsubscribed).value());
  auto list = loadSuppressions(env).value();
  const SuppressedKeys keys = suppressedKeys(list);
  for (const char* address : {"\"ann\"@example.com", "Ann <\"Ann\"@Example.com>"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(isSuppressed(list, address));
    EXPECT_TRUE(isSuppressed(keys, address));
  }
  // The space inside the quotes belongs to the local part, so this is a different mailbox.
  EXPECT_FALSE(isSuppressed(keys, "\"ann \"@example.com"));
  EXPECT_FALSE(suppressAddress(env, "\"ann\"@example.com", kManual).value());
  EXPECT_TRUE(unsuppressAddress(env, "\"ann\"@example.com").value());
}

TEST_F(SuppressionTest, ADamagedListIsAnErrorAndStaysAsItWas) {
  ASSERT_TRUE(suppressAddress(env, "bob@y.test", kManual).value());
  spit(suppressionPath(env), "{not json");
  EXPECT_FALSE(loadSuppressions(env));
  // Both changing calls load the list before they write, so the parse error stops them in time,
  // even for bob, who was on the list.
  EXPECT_FALSE(suppressAddress(env, "ann@x.test", kManual));
  EXPECT_FALSE(unsuppressAddress(env, "bob@y.test"));
  EXPECT_EQ(slurp(suppressionPath(env)), "{not json");
}

}  // namespace
}  // namespace postwick
