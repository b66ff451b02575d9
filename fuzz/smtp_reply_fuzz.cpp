// The SMTP reply reader and the dialogue built on it. The input is everything
// a server says, written into a loopback connection that is then shut for
// writing; the client runs two messages through the SMTP engine against it
// (greeting, EHLO, AUTH, MAIL, RCPT, DATA or BDAT, the messages, QUIT) and
// must end each step with a reply or an error, each message with exactly one
// verdict, never a crash, a hang or unbounded memory.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.h"
#include "mail/connection.h"
#include "mail/smtp_client.h"
#include "mail/smtp_pipeline.h"

namespace {

using namespace postwick;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Listener {
  UniqueFd fd;
  int port = 0;
};

const Listener& listener() {
  static const Listener server = [] {
    Listener l;
    l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    require(l.fd && ::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(l.fd.get(), 16) == 0 &&
            ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
    l.port = ntohs(address.sin_port);
    return l;
  }();
  return server;
}

void converse(Connection connection) {
  SmtpLimits limits;
  limits.connect = limits.reply = limits.finalReply = std::chrono::seconds(5);
  auto client = smtpClient::start(std::move(connection), "localhost", limits, "localhost");
  if (!client) return;
  (void)client->Extension("SIZE");
  if (!client->Auth({"", "user", "secret", "localhost"})) return;
  // The engine as a batch drives it: grouped as the replies to EHLO allow.
  SmtpPipeline engine(std::move(*client));
  MessageSource message;
  message.pieces.emplace_back(std::string_view("Subject: hi\r\n\r\n.line\r\nbody\n"));
  std::size_t verdicts = 0;
  for (std::size_t tag = 0; tag < 2; ++tag) {
    verdicts += engine.submit({tag, "from@example.com", {"to@example.com"}, &message}).size();
  }
  verdicts += engine.flush().size();
  require(verdicts == 2);  // every message gets exactly one verdict
  engine.quit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Replies past this would fill the socket buffers before the client reads.
  if (size > 16384) return 0;
  const Listener& server = listener();
  auto connection = Connection::dial("127.0.0.1", server.port, std::chrono::seconds(5));
  require(connection.has_value());
  UniqueFd peer(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  require(static_cast<bool>(peer));
  std::string_view replies(reinterpret_cast<const char*>(data), size);
  while (!replies.empty()) {
    ssize_t n = ::send(peer.get(), replies.data(), replies.size(), MSG_NOSIGNAL);
    require(n > 0);
    replies.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(peer.get(), SHUT_WR);
  converse(std::move(*connection));
  return 0;
}
