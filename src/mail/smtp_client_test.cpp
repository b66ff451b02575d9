/*
 * Checks how the SMTP client stuffs dots, recognises status codes, carries reply codes through
 * errors and decides whether credentials may go out without TLS. The first three are tested on
 * plain strings and error values. The last needs a dialogue, so the test dials a PeerServer, whose
 * own thread answers the commands and records them. The client must be done before that record is
 * read, because reading it joins the thread.
 */
#include "mail/smtp_client.h"

#include <sys/socket.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using namespace std::chrono_literals;

// One stuffer takes all the chunks, so its line-start and CR state carries over from one to the
// next; finish() then adds the ending.
std::string stuff(std::initializer_list<std::string_view> chunks, bool stuffDots = true) {
  DotStuffer stuffer(stuffDots);
  std::string out;
  for (std::string_view chunk : chunks) stuffer.transform(chunk, out);
  stuffer.finish(out);
  return out;
}

TEST(DotStuffer, TransparencyAndLineEnds) {
  struct Case {
    std::initializer_list<std::string_view> chunks;
    std::string_view wire;
  };
  // In ".lead\n..two\r\n.\n" each leading dot gains one more and each bare LF gains a CR, while
  // the CR LF stays as it is. A final CR, as in "x\r", needs only its LF before the closing dot,
  // and a CR in mid-line is kept.
  const Case cases[] = {
      {{"a\r\nb\r\n"}, "a\r\nb\r\n.\r\n"},
      {{"a\nb"}, "a\r\nb\r\n.\r\n"},
      {{".lead\n..two\r\n.\n"}, "..lead\r\n...two\r\n..\r\n.\r\n"},
      {{"mid.dot\r\n"}, "mid.dot\r\n.\r\n"},
      {{"x\r"}, "x\r\n.\r\n"},
      {{"bare\rcr"}, "bare\rcr\r\n.\r\n"},
      {{""}, ".\r\n"},
      // Chunk boundaries between CR and LF, and before a leading dot.
      {{"a\r", "\n.b"}, "a\r\n..b\r\n.\r\n"},
      {{"a\n", ".b", ".c\n"}, "a\r\n..b.c\r\n.\r\n"},
      {{"a", "\n", "\n"}, "a\r\n\r\n.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(stuff(c.chunks), c.wire) << *c.chunks.begin();
}

TEST(DotStuffer, WithoutDotsOnlyLineEndsChange) {
  // BDAT content: leading dots stay single and no final dot is added.
  EXPECT_EQ(stuff({".lead\n..two\r\n.\n"}, false), ".lead\r\n..two\r\n.\r\n");
  EXPECT_EQ(stuff({"a\r", "\n.b"}, false), "a\r\n.b\r\n");
  EXPECT_EQ(stuff({"x\r"}, false), "x\r\n");
  EXPECT_EQ(stuff({""}, false), "");
}

// A one-connection SMTP server on loopback that greets, accepts every command
// (AUTH included) and keeps the command lines it got, up to QUIT or the end of
// the stream.
class PeerServer {
 public:
  PeerServer() {
    if (!listener_.fd) return;
    thread_ = std::jthread([this] { serve(); });
  }

  int port() const { return listener_.port; }
  // The lines received; call once the client is done.
  const std::vector<std::string>& lines() {
    // The server thread fills lines_ without a lock, so it must have ended before the list is
    // read. It ends at QUIT or at the end of the stream; with the client still connected this join
    // would wait.
    if (thread_.joinable()) thread_.join();
    return lines_;
  }

 private:
  void serve() {
    UniqueFd conn(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) return;
    send(conn.get(), "220 peer\r\n");
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(conn.get(), buffer, sizeof buffer, 0)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      // One recv may bring several commands or a part of one: from "EHLO a\r\nQU" this loop takes
      // "EHLO a" and leaves "QU" for the next bytes.
      for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 2);
        const std::string& line = lines_.back();
        if (line == "QUIT") return send(conn.get(), "221 bye\r\n");
        send(conn.get(), line.starts_with("AUTH ") ? "235 ok\r\n" : "250 ok\r\n");
      }
    }
  }
  static void send(int fd, std::string_view text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // Declared before thread_, so destroyed after it: the jthread's destructor joins while the
  // socket and the list still exist.
  testing::LoopbackListener listener_ = testing::listenOnLoopback();
  std::vector<std::string> lines_;
  std::jthread thread_;
};

TEST(SmtpReplyCode, RepliesCarryTheirCodeThroughWrapsOtherFailuresNone) {
  EXPECT_EQ(smtpReplyCode(replyError({550, "no such user"}).wrap("rcpt a@x")), 550);
  EXPECT_EQ(smtpReplyCode(replyError({421, "closing"})), 421);
  EXPECT_EQ(replyError({550, "no such user"}).wrap("rcpt a@x").message(),
            "rcpt a@x: 550 no such user");
  EXPECT_EQ(smtpReplyCode(Error("connection closed by server").wrap("data")), 0);
  // An errno is a number too, but it must not pass for a reply code.
  EXPECT_EQ(smtpReplyCode(Error::fromErrno("write", ECONNRESET)), 0);
}

TEST(EnhancedStatus, OnlyAWholeStatusCodeAtTheStart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"4.3.2 Too busy", "4.3.2"}, {"5.7.139 Authentication unsuccessful", "5.7.139"},
      {"2.0.0", "2.0.0"},          {"4.7.0\nsecond line", "4.7.0"},
      {"5.7.1390 too long", ""},   {"3.0.0 no such class", ""},
      {"4.3 too short", ""},       {"Too busy 4.3.2", ""},
      {"4.3.2x glued", ""},        {"", ""},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(enhancedStatus(text), status) << text;
  // The reply travels with the error through every wrap.
  Error wrapped = replyError({451, "4.3.2 Try later", "4.3.2"}).wrap("rcpt a@x").wrap("batch");
  ASSERT_NE(wrapped.reply(), nullptr);
  EXPECT_EQ(wrapped.reply()->status, "4.3.2");
  EXPECT_EQ(wrapped.reply()->text, "4.3.2 Try later");
}

// Credentials go in clear only to a server named exactly localhost, 127.0.0.1
// or ::1; names that merely start like one are remote servers.
TEST(SmtpClient, CredentialsGoInClearOnlyToALocalName) {
  const SmtpLimits limits{5s, 5s, 5s};
  struct Case {
    std::string name;
    bool local;
  } cases[] = {
      {"localhost", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"localhost.evil.example", false},
      {"localhost.", false},
      {"localhostx", false},
      {"127.0.0.1.evil.example", false},
      {"127.0.0.10", false},
      {"::10", false},
      {"xlocalhost", false},
  };
  for (const Case& c : cases) {
    PeerServer peer;
    ASSERT_NE(peer.port(), 0);
    // Every case dials the same address and differs only in the server name it passes on, so the
    // name alone decides the outcome.
    auto connection = Connection::dial("127.0.0.1", peer.port(), limits.connect);
    ASSERT_TRUE(connection) << connection.error().message();
    auto client = smtpClient::start(std::move(*connection), c.name, limits, "localhost");
    ASSERT_TRUE(client) << client.error().message();
    PlainCredentials credentials;
    credentials.user = "me";
    credentials.password = "secret";
    credentials.host = c.name;
    Status authed = client->Auth(credentials);
    // After a successful Auth no QUIT has been sent, so it is this close that ends the peer's loop
    // and lets lines() return.
    client->Close();
    if (c.local) {
      EXPECT_TRUE(authed) << c.name;
      EXPECT_EQ(peer.lines().size(), 2u) << c.name;  // EHLO and AUTH
    } else {
      ASSERT_FALSE(authed) << c.name;
      EXPECT_EQ(authed.error().message(),
                "refusing to send credentials over an unencrypted connection to " + c.name);
      EXPECT_EQ(peer.lines(), (std::vector<std::string>{"EHLO localhost", "QUIT"})) << c.name;
    }
  }
}

}  // namespace
}  // namespace postwick
