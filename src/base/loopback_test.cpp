/*
 * Checks both host rules with accepted spellings and near misses; 0:0::1 passes the first and
 * fails the second, because only the first parses addresses.
 */
#include "base/loopback.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Loopback, AddressesTakeAllOf127Slash8) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "0:0::1", "localhost"}) {
    EXPECT_TRUE(isLoopbackAddress(host)) << host;
  }
  for (const char* host :
       {"0.0.0.0", "::", "192.0.2.1", "128.0.0.1", "::2", "example.com", "", "127.example.com"}) {
    EXPECT_FALSE(isLoopbackAddress(host)) << host;
  }
}

TEST(Loopback, CanonicalLocalHostIsExactlyThreeNames) {
  for (const char* name : {"localhost", "127.0.0.1", "::1"}) {
    EXPECT_TRUE(isCanonicalLocalHost(name)) << name;
  }
  for (const char* name : {"127.0.0.2", "0:0::1", "LOCALHOST", "a.localhost", ""}) {
    EXPECT_FALSE(isCanonicalLocalHost(name)) << name;
  }
}

}  // namespace
}  // namespace postwick
