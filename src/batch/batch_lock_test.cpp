#include "batch/batch_lock.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

TEST(BatchLock, OneHolderPerDigestUntilItsDescriptorCloses) {
  testing::ScratchDir home;
  const Environment env = makeEnvironment(home.path());
  auto first = lockBatch(env, "0123456789abcdef");
  ASSERT_TRUE(first) << first.error().message();
  // flock belongs to the open file description: a second open in this
  // process stands for another process.
  auto second = lockBatch(env, "0123456789abcdef");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "batch 0123456789abcdef is being sent by another process");
  EXPECT_TRUE(lockBatch(env, "fedcba9876543210")) << "another digest is free";
  first->reset();
  EXPECT_TRUE(lockBatch(env, "0123456789abcdef")) << "free again once closed";
}

}  // namespace
}  // namespace postwick
