/*
 * Exercises the outbox's functions on a scratch directory: keeping, listing, locking, marking and
 * removing messages, then the arithmetic of waits and expiry. The files are touched directly only
 * to check their permissions and to damage one.
 */
#include "send/outbox.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

class OutboxTest : public ::testing::Test {
 protected:
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());

  OutboxEnvelope envelope() {
    return {"me@x.org", {"a@y.org", "b@y.org"}, "Hi", "text\r\n", "0123abcd",
            "sendmail", 1'800'000'000};
  }
};

TEST_F(OutboxTest, KeepsTheExactBytesPrivatelyAndListsByAge) {
  // A leading dot and a byte that is not valid UTF-8 show that the message is stored as given,
  // with no dot doubled and nothing converted.
  const std::string bytes = "Subject: Hi\r\n\r\n.line\r\n\xff\r\n";
  auto first = keepInOutbox(env, envelope(), bytes, {1'800'000'000, "421 busy"});
  ASSERT_TRUE(first) << first.error().message();
  // The id starts with the creation time in UTC, here 1'800'000'000, so the message created a
  // second later sorts after this one.
  EXPECT_EQ(first->substr(0, 16), "20270115T080000-");
  OutboxEnvelope later = envelope();
  later.Created += 1;
  auto second = keepInOutbox(env, later, "x", {later.Created, "timed out"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*outboxIds(env), (std::vector<std::string>{*first, *second}));
  EXPECT_EQ(*outboxMessage(env, *first), bytes);

  auto item = loadOutboxItem(env, *first);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->envelope.To, envelope().To);
  EXPECT_EQ(item->envelope.Source, "sendmail");
  ASSERT_EQ(item->attempts.size(), 1u);
  EXPECT_EQ(item->attempts[0].Error, "421 busy");

  struct stat info {};
  ASSERT_EQ(::stat(outboxDir(env).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* file : {"message", "envelope.json", "attempts.json"}) {
    ASSERT_EQ(::stat((outboxDir(env) + "/" + *first + "/" + file).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(OutboxTest, OneLockHolderAtATimeAndNoneAfterRemoval) {
  auto id = keepInOutbox(env, envelope(), "x", {1, "e"});
  ASSERT_TRUE(id);
  auto held = lockOutboxItem(env, *id);
  ASSERT_TRUE(held && held->has_value());
  // A lock held elsewhere is a success with an empty optional, not an error.
  auto second = lockOutboxItem(env, *id);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  ASSERT_TRUE(addOutboxAttempt(env, *id, {2, "again"}));
  EXPECT_EQ(loadOutboxItem(env, *id)->attempts.size(), 2u);
  ASSERT_TRUE(markOutboxDelivered(env, *id));
  EXPECT_TRUE(loadOutboxItem(env, *id)->delivered);
  ASSERT_TRUE(removeOutboxItem(env, *id));
  // Released first, so that the empty result below comes from the message being gone and not from
  // this lock.
  held->reset();
  auto after = lockOutboxItem(env, *id);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  EXPECT_TRUE(outboxIds(env)->empty());
  EXPECT_EQ(loadOutboxItem(env, *id).error().message(), "no message " + *id + " in the outbox");
  EXPECT_TRUE(isNotFound(loadOutboxItem(env, *id).error()));
  // An id that would lead out of the outbox directory reads as an absent message.
  EXPECT_TRUE(isNotFound(loadOutboxItem(env, "../x").error()));
}

TEST_F(OutboxTest, ADamagedEnvelopeIsNoAbsentMessage) {
  auto id = keepInOutbox(env, envelope(), "x", {1, "e"});
  ASSERT_TRUE(id);
  // Cut-off JSON has to give an error other than "not found", or damage would pass for a message
  // already gone.
  ASSERT_TRUE(writeFileAtomic(outboxDir(env) + "/" + *id + "/envelope.json", "{", 0600));
  auto item = loadOutboxItem(env, *id);
  ASSERT_FALSE(item);
  EXPECT_FALSE(isNotFound(item.error())) << item.error().message();
}

TEST_F(OutboxTest, BackoffAndExpiry) {
  // From the fifth attempt on the wait stays at four hours.
  const std::int64_t waits[] = {60, 300, 1800, 7200, 14400, 14400};
  for (std::size_t n = 1; n <= std::size(waits); ++n) {
    EXPECT_EQ(outboxBackoffSeconds(n), waits[n - 1]) << n;
  }
  OutboxItem item{"id", envelope(), {{1000, "a"}, {1100, "b"}}, false};
  // The wait follows the last attempt, at 1100, and two attempts make it 300 s.
  EXPECT_EQ(nextOutboxAttempt(item), 1100 + 300);
  const std::int64_t created = item.envelope.Created;
  // Zero days stands for five, and the message expires on the very second the period ends.
  EXPECT_FALSE(outboxExpired(item, created + 5 * 86400 - 1, 0));
  EXPECT_TRUE(outboxExpired(item, created + 5 * 86400, 0));
  EXPECT_TRUE(outboxExpired(item, created + 86400, 1));
}

}  // namespace
}  // namespace postwick
