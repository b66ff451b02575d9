#include "base/peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"

namespace postwick {
namespace {

SocketEnd endOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& four = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
    return {text, ntohs(four.sin_port)};
  }
  const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
  inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
  return {text, ntohs(six.sin6_port)};
}

// One loopback connection: the client's end and the accepting side's end, as
// the accepting side sees them.
struct Connection {
  UniqueFd listener, client, accepted;
  SocketEnd peer, local;
};

// Listens on `listenFamily`'s loopback (or, with `anyAddress`, on every
// address) and connects from `clientFamily`'s loopback. False: no such
// address on this machine.
bool connectLoopback(int listenFamily, int clientFamily, bool anyAddress, Connection& c) {
  sockaddr_storage address{};
  socklen_t length;
  if (listenFamily == AF_INET) {
    auto& four = reinterpret_cast<sockaddr_in&>(address);
    four.sin_family = AF_INET;
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof four;
  } else {
    auto& six = reinterpret_cast<sockaddr_in6&>(address);
    six.sin6_family = AF_INET6;
    six.sin6_addr = anyAddress ? in6addr_any : in6addr_loopback;
    length = sizeof six;
  }
  c.listener.reset(::socket(listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(c.listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
  ::listen(c.listener.get(), 1);
  ::getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const int port = endOf(address).port;
  sockaddr_storage target{};
  socklen_t targetLength;
  if (clientFamily == AF_INET) {
    auto& four = reinterpret_cast<sockaddr_in&>(target);
    four.sin_family = AF_INET;
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    four.sin_port = htons(static_cast<uint16_t>(port));
    targetLength = sizeof four;
  } else {
    auto& six = reinterpret_cast<sockaddr_in6&>(target);
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    six.sin6_port = htons(static_cast<uint16_t>(port));
    targetLength = sizeof six;
  }
  c.client.reset(::socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(c.client.get(), reinterpret_cast<sockaddr*>(&target), targetLength) != 0) {
    return false;
  }
  c.accepted.reset(::accept(c.listener.get(), nullptr, nullptr));
  sockaddr_storage peer{}, local{};
  socklen_t peerLength = sizeof peer, localLength = sizeof local;
  ::getpeername(c.accepted.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength);
  ::getsockname(c.accepted.get(), reinterpret_cast<sockaddr*>(&local), &localLength);
  c.peer = endOf(peer);
  c.local = endOf(local);
  return true;
}

TEST(PeerOwner, FindsTheClientsUserByEitherSource) {
  struct Case {
    const char* name;
    int listenFamily, clientFamily;
    bool anyAddress;
  } cases[] = {{"IPv4", AF_INET, AF_INET, false},
               {"IPv6", AF_INET6, AF_INET6, false},
               {"IPv4 into a dual-stack listener", AF_INET6, AF_INET, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    if (!connectLoopback(c.listenFamily, c.clientFamily, c.anyAddress, connection)) {
      continue;  // no IPv6 here
    }
    for (auto lookup : {tcpPeerOwner, tcpPeerOwnerFromProcNet}) {
      auto owner = lookup(connection.peer, connection.local);
      ASSERT_TRUE(owner) << owner.error().message();
      ASSERT_TRUE(owner->has_value());
      EXPECT_EQ(**owner, ::geteuid());
    }
  }
}

TEST(PeerOwner, APeerThatIsNoSocketHereIsNone) {
  Connection connection;
  ASSERT_TRUE(connectLoopback(AF_INET, AF_INET, false, connection));
  // The same pair with another port on the peer's side: no socket has it.
  SocketEnd elsewhere = connection.peer;
  elsewhere.port = elsewhere.port == 1 ? 2 : 1;
  for (auto lookup : {tcpPeerOwner, tcpPeerOwnerFromProcNet}) {
    auto owner = lookup(elsewhere, connection.local);
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_FALSE(owner->has_value());
  }
  EXPECT_FALSE(tcpPeerOwner({"not an address", 1}, connection.local));
}

}  // namespace
}  // namespace postwick
