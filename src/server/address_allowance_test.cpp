/*
 * Drives the per-address counter with a clock moved by hand, so the window's edge is hit exactly.
 */
#include "server/address_allowance.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(AddressAllowance, EachAddressHasItsOwnCountForTheSecond) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  AddressAllowance allowance(2, [&] { return now; });
  EXPECT_TRUE(allowance.take("192.0.2.1"));
  EXPECT_TRUE(allowance.take("192.0.2.1"));
  EXPECT_FALSE(allowance.take("192.0.2.1"));
  EXPECT_TRUE(allowance.take("2001:db8::1"));
  now += std::chrono::milliseconds(999);
  EXPECT_FALSE(allowance.take("192.0.2.1"));
  // At 999 ms the old count still holds; this step makes exactly 1 s, which already opens a new
  // window.
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(allowance.take("192.0.2.1"));
}

}  // namespace
}  // namespace postwick
