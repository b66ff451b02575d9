// Which user owns the other end of a TCP connection, when that end is a
// socket of this machine: the way a service on a local address tells its own
// user's programs from other users'.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace postwick {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct SocketEnd {
  std::string address;
  int port = 0;
};

// The user owning the socket whose own end is `peer` and whose other end is
// `local` (the connection as the accepting side sees it, reversed). nullopt
// when no socket of this machine has that pair: the peer is elsewhere. Asks
// the kernel's socket diagnostics (netlink) for that exact pair, and reads
// /proc/net/tcp and tcp6 where that interface is not available. IPv4
// addresses mapped into IPv6 are looked up as IPv4. The error: addresses that
// do not parse, or neither source could be read.
Result<std::optional<uid_t>> tcpPeerOwner(const SocketEnd& peer, const SocketEnd& local);

// The /proc/net/tcp{,6} lookup alone, for the same answer.
Result<std::optional<uid_t>> tcpPeerOwnerFromProcNet(const SocketEnd& peer, const SocketEnd& local);

}  // namespace postwick
