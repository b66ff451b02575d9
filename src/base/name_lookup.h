// Name resolution with a time limit. The system's resolver takes none of its
// own (a dead DNS server holds it for its full retry schedule), so a lookup
// that is not a numeric address runs on a thread of its own, which the caller
// stops waiting for at its deadline.
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"

namespace postwick {

struct FreeAddressList {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, FreeAddressList>;

// The addresses of `host` and `service` (none when empty) for `hints`, found
// by `deadline`.
// Errors: "lookup <host>: <resolver's reason>", "lookup <host>: timed out"
// (with the timed-out code), or startThread's error.
Result<AddressList> lookupAddresses(const std::string& host, const std::string& service,
                                    const addrinfo& hints,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace postwick
