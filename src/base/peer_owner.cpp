#include "base/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/files.h"

namespace postwick {
namespace {

// An address in the kernel's form: the family and its 4 or 16 bytes.
struct RawAddress {
  int family = AF_INET;
  std::array<unsigned char, 16> bytes{};
};

// IPv4 addresses mapped into IPv6 (a dual-stack listener's view of an IPv4
// client) become plain IPv4, as the client's own socket has them.
Result<RawAddress> parseAddress(const std::string& text) {
  RawAddress raw;
  if (inet_pton(AF_INET, text.c_str(), raw.bytes.data()) == 1) return raw;
  in6_addr six{};
  if (inet_pton(AF_INET6, text.c_str(), &six) != 1) return fail("not an IP address: " + text);
  if (IN6_IS_ADDR_V4MAPPED(&six)) {
    std::memcpy(raw.bytes.data(), six.s6_addr + 12, 4);
    return raw;
  }
  raw.family = AF_INET6;
  std::memcpy(raw.bytes.data(), six.s6_addr, 16);
  return raw;
}

enum class Found { Owner, Absent, Unavailable };

struct Lookup {
  Found found = Found::Unavailable;
  uid_t uid = 0;
};

// Asks socket diagnostics for the socket whose own end is `src` and whose
// other end is `dst`.
Lookup askKernel(const RawAddress& src, int srcPort, const RawAddress& dst, int dstPort) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return {};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(src.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = htons(static_cast<uint16_t>(srcPort));
  message.request.id.idiag_dport = htons(static_cast<uint16_t>(dstPort));
  const std::size_t length = src.family == AF_INET ? 4 : 16;
  std::memcpy(message.request.id.idiag_src, src.bytes.data(), length);
  std::memcpy(message.request.id.idiag_dst, dst.bytes.data(), length);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return {};
  }
  alignas(nlmsghdr) std::array<char, 8192> answer{};
  ssize_t got;
  do {
    got = ::recv(fd.get(), answer.data(), answer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return {};
  auto* header = reinterpret_cast<nlmsghdr*>(answer.data());
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return {};
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    return {error->error == -ENOENT ? Found::Absent : Found::Unavailable, 0};
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return {};
  }
  const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  return {Found::Owner, diag->idiag_uid};
}

// An address and port as /proc/net/tcp prints them: each 32-bit word of the
// address read in host order, then the port, in upper-case hexadecimal.
std::string procForm(const RawAddress& address, int port) {
  std::string text;
  const std::size_t words = address.family == AF_INET ? 1 : 4;
  for (std::size_t i = 0; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, address.bytes.data() + 4 * i, 4);
    text += fmt::format("{:08X}", word);
  }
  return text + fmt::format(":{:04X}", port);
}

Result<std::optional<uid_t>> searchProcNet(const RawAddress& peer, int peerPort,
                                           const RawAddress& local, int localPort) {
  const char* path = peer.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::ifstream file(path);
  if (!file) return fail(Error::fromErrno(std::string("reading ") + path, errno));
  const std::string own = procForm(peer, peerPort), other = procForm(local, localPort);
  std::string line;
  std::getline(file, line);  // the column names
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, ownEnd, otherEnd, state, queues, timer, retransmits;
    uid_t uid = 0;
    if (!(fields >> slot >> ownEnd >> otherEnd >> state >> queues >> timer >> retransmits >> uid)) {
      continue;
    }
    if (ownEnd == own && otherEnd == other) return uid;
  }
  if (file.bad()) return fail(std::string("reading ") + path + " failed");
  return std::nullopt;
}

struct Pair {
  RawAddress peer, local;
};

Result<Pair> parsePair(const SocketEnd& peer, const SocketEnd& local) {
  auto peerAddress = parseAddress(peer.address);
  if (!peerAddress) return fail(peerAddress.error());
  auto localAddress = parseAddress(local.address);
  if (!localAddress) return fail(localAddress.error());
  if (peerAddress->family != localAddress->family) return fail("address families differ");
  return Pair{*peerAddress, *localAddress};
}

}  // namespace

Result<std::optional<uid_t>> tcpPeerOwner(const SocketEnd& peer, const SocketEnd& local) {
  auto pair = parsePair(peer, local);
  if (!pair) return fail(pair.error());
  const Lookup asked = askKernel(pair->peer, peer.port, pair->local, local.port);
  if (asked.found == Found::Owner) return asked.uid;
  if (asked.found == Found::Absent) {
    // The kernel says "no such socket" also when it has no diagnostics for
    // TCP; the accepting side's own socket, which surely exists, tells which.
    const Lookup own = askKernel(pair->local, local.port, pair->peer, peer.port);
    if (own.found == Found::Owner) return std::nullopt;
  }
  return searchProcNet(pair->peer, peer.port, pair->local, local.port);
}

Result<std::optional<uid_t>> tcpPeerOwnerFromProcNet(const SocketEnd& peer,
                                                     const SocketEnd& local) {
  auto pair = parsePair(peer, local);
  if (!pair) return fail(pair.error());
  return searchProcNet(pair->peer, peer.port, pair->local, local.port);
}

}  // namespace postwick
