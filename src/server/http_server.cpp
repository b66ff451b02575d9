#include "server/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <memory>

#include "base/files.h"

namespace postwick {
namespace {

// The library reports a failed bind as a bare false. Binding a socket of our own
// the same way (address reuse, dual-stack IPv6) recovers the system's reason.
Error diagnoseBind(const std::string& host, int port) {
  const std::string where = "listen tcp " + hostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Error(where + ": lookup: " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  int lastErrno = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) return Error::fromErrno(where + ": socket", errno);
    int yes = 1, no = 0;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (a->ai_family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0) continue;
    lastErrno = errno;
  }
  if (lastErrno != 0) return Error::fromErrno(where + ": bind", lastErrno);
  return Error(where + ": bind failed");
}

}  // namespace

std::string hostPort(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

HttpServer::HttpServer() {
  // The library's default sets SO_REUSEPORT, which lets a second server bind a
  // port already in use and silently share its connections. Address reuse
  // alone still allows a quick restart after connections in TIME_WAIT.
  // TCP_NODELAY, inherited by every accepted connection: the library writes an
  // answer's head and body separately, and Nagle's algorithm would hold the
  // body back until the client's delayed ACK of the head, some 40 ms.
  set_socket_options([](socket_t fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
}

Status HttpServer::bind(const std::string& host, int port) {
  if (port < 1 || port > 65535) {
    return fail(Error("listen tcp " + hostPort(host, port) + ": invalid port",
                      std::make_error_code(std::errc::invalid_argument)));
  }
  if (!bind_to_port(host, port)) return fail(diagnoseBind(host, port));
  // Debian's build of the library listens with a backlog of 5; a burst of
  // clients beyond that would wait for SYN retransmits. Listening again on a
  // listening socket only changes the backlog.
  ::listen(svr_sock_, SOMAXCONN);
  return {};
}

}  // namespace postwick
