/*
 * Checks lookupAddresses with numeric hosts, localhost and a name that cannot resolve, and that
 * the host appears in the error.
 */
#include "base/name_lookup.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

addrinfo streamHints() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  return hints;
}

TEST(NameLookup, FindsAddressesAndNamesTheHostInItsErrors) {
  const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    auto found = lookupAddresses(host, "25", streamHints(), soon);
    ASSERT_TRUE(found) << host << ": " << found.error().message();
    EXPECT_NE(found->get(), nullptr) << host;
  }
  // The .invalid domain is reserved and never resolves. Only the prefix is compared, as the reason
  // depends on the resolver and may also be a timeout.
  auto missing = lookupAddresses("no-such-host.invalid", "25", streamHints(), soon);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("lookup no-such-host.invalid: "));
  // A numeric address needs no time at all.
  EXPECT_TRUE(lookupAddresses("127.0.0.1", "25", streamHints(), std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace postwick
