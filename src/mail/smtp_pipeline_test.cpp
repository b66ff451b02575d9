#include "mail/smtp_pipeline.h"

#include <sys/socket.h>

#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDrop = "DROP";  // close the connection instead of replying

// A one-connection server on loopback that answers from a script:
// `reply(step, n)` for the step "MAIL", "RCPT", "DATA", "BDAT" (a chunk but
// the last) or "END" (the final dot, or the last chunk) of message n (from 0
// by its MAIL); empty for the usual reply, kDrop to close without one.
class ScriptedServer {
 public:
  using Reply = std::function<std::string(std::string_view step, int n)>;

  ScriptedServer(std::string extensions, Reply reply)
      : extensions_(std::move(extensions)), reply_(std::move(reply)) {
    if (!listener_.fd) return;
    thread_ = std::jthread([this] {
      server_ = UniqueFd(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (server_) serve();
      server_ = UniqueFd();
    });
  }

  Result<Connection> connect() { return Connection::dial("127.0.0.1", listener_.port, 2s); }
  // The BDAT commands each message got; call once the client is done.
  const std::map<int, int>& chunks() {
    if (thread_.joinable()) thread_.join();
    return chunks_;
  }

 private:
  bool fill() {
    char buffer[65536];
    const ssize_t n = ::recv(server_.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    in_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  bool line(std::string& out) {
    for (std::size_t end; (end = in_.find("\r\n")) == std::string::npos;) {
      if (!fill()) return false;
    }
    const std::size_t end = in_.find("\r\n");
    out = in_.substr(0, end);
    in_.erase(0, end + 2);
    return true;
  }
  bool skip(std::size_t bytes) {
    while (in_.size() < bytes) {
      if (!fill()) return false;
    }
    in_.erase(0, bytes);
    return true;
  }
  // The data up to its final dot, which may follow the DATA line at once.
  bool skipData() {
    in_.insert(0, "\r\n");
    for (std::size_t end; (end = in_.find("\r\n.\r\n")) == std::string::npos;) {
      if (!fill()) return false;
    }
    in_.erase(0, in_.find("\r\n.\r\n") + 5);
    return true;
  }
  // Sends the scripted reply or `usual`; false when the connection ends.
  bool answer(std::string_view step, std::string_view usual, std::string* sent = nullptr) {
    std::string text = reply_(step, message_);
    if (text.empty()) text = usual;
    if (sent != nullptr) *sent = text;
    if (text == kDrop) return false;
    text += "\r\n";
    (void)::send(server_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    return !text.starts_with("421");
  }
  void serve() {
    std::string command;
    if (!answer("GREETING", "220 scripted")) return;
    while (line(command)) {
      const std::string verb = asciiLower(command.substr(0, 4));
      std::string sent;
      if (verb == "ehlo") {
        if (!answer("EHLO", "250-scripted\r\n250" + extensions_)) return;
      } else if (verb == "mail") {
        ++message_;
        if (!answer("MAIL", "250 ok")) return;
      } else if (verb == "rcpt") {
        if (!answer("RCPT", "250 ok")) return;
      } else if (verb == "data") {
        if (!answer("DATA", "354 go", &sent)) return;
        if (sent.starts_with("354") && (!skipData() || !answer("END", "250 taken"))) return;
      } else if (verb == "bdat") {
        const auto words = split(command, ' ');
        const bool last = words.size() == 3;
        ++chunks_[message_];
        if (!skip(std::stoul(words[1])) || !answer(last ? "END" : "BDAT", "250 chunk")) return;
      } else if (verb == "rset") {
        if (!answer("RSET", "250 reset")) return;
      } else if (verb == "quit") {
        (void)answer("QUIT", "221 bye");
        return;
      }
    }
  }

  std::string extensions_;
  Reply reply_;
  testing::LoopbackListener listener_ = testing::listenOnLoopback();
  UniqueFd server_;
  std::string in_;
  int message_ = -1;
  std::map<int, int> chunks_;
  std::jthread thread_;
};

struct Sent {
  std::map<std::size_t, int> verdicts;  // tag -> how many verdicts it got
  std::map<std::size_t, MessageVerdict> last;
};

// Sends `count` messages of `body` (one recipient each, two for message 1)
// through the engine and collects every verdict.
Sent sendThrough(ScriptedServer& server, int count, const std::string& body,
                 Grouping grouping = Grouping::AsOffered) {
  Sent sent;
  auto connection = server.connect();
  if (!connection) {
    ADD_FAILURE() << connection.error().message();
    return sent;
  }
  auto client =
      smtpClient::start(std::move(*connection), "scripted", SmtpLimits{2s, 2s, 2s}, "client.test");
  if (!client) {
    ADD_FAILURE() << client.error().message();
    return sent;
  }
  std::vector<MessageSource> messages(count);
  SmtpPipeline engine(std::move(*client), grouping);
  auto take = [&](std::vector<MessageVerdict> verdicts) {
    for (MessageVerdict& verdict : verdicts) {
      ++sent.verdicts[verdict.tag];
      sent.last.insert_or_assign(verdict.tag, std::move(verdict));
    }
  };
  for (int i = 0; i < count; ++i) {
    messages[i].pieces.emplace_back(std::string_view(body));
    std::vector<std::string> to{"r" + std::to_string(i) + "@x.test"};
    if (i == 1) to.push_back("also@x.test");
    take(engine.submit(
        OutgoingMessage{static_cast<std::size_t>(i), "me@x.test", to, &messages[i], {}, {}}));
  }
  take(engine.flush());
  engine.quit();
  return sent;
}

// Every order the server can answer in: without and with pipelining and
// chunking, a refusal, a 421 or a drop at each step of message 1 (the one
// with two recipients) or 2. Each message gets exactly one verdict, those
// before the failure are accepted, and a refusal fails that message only.
TEST(SmtpPipeline, EveryMessageGetsExactlyOneVerdict) {
  const std::string extensions[] = {"-8BITMIME", "-PIPELINING", "-PIPELINING\r\n250-CHUNKING",
                                    "-CHUNKING"};
  const std::string steps[] = {"MAIL", "RCPT", "DATA", "END"};
  const std::string replies[] = {"550 5.7.1 refused", "421 4.3.2 closing", std::string(kDrop)};
  for (const std::string& offered : extensions) {
    for (const std::string& step : steps) {
      for (const std::string& reply : replies) {
        for (int failing : {1, 2}) {
          const bool chunking = offered.find("CHUNKING") != std::string::npos;
          if (chunking && step == "DATA") continue;
          SCOPED_TRACE(offered + " " + step + " " + reply + " at message " +
                       std::to_string(failing));
          bool once = false;
          ScriptedServer server(offered + "\r\n250 AUTH PLAIN", [&](std::string_view at, int n) {
            if (at != step || n != failing || once) return std::string();
            once = true;
            return reply;
          });
          Sent sent = sendThrough(server, 4, "Hello\r\n");
          for (std::size_t tag = 0; tag < 4; ++tag) {
            ASSERT_EQ(sent.verdicts[tag], 1) << "message " << tag;
          }
          for (int tag = 0; tag < failing; ++tag) EXPECT_TRUE(sent.last[tag].verdict) << tag;
          const MessageVerdict& failed = sent.last[failing];
          ASSERT_FALSE(failed.verdict);
          if (reply == kDrop) {
            EXPECT_TRUE(failed.lost);
            // Only a drop after the end of the data leaves the message in doubt;
            // a message of one chunk and one recipient goes whole with its
            // envelope when pipelining allows.
            const bool whole =
                chunking && offered.find("PIPELINING") != std::string::npos && failing != 1;
            EXPECT_EQ(failed.dataSent, step == "END" || whole);
          } else {
            EXPECT_EQ(failed.verdict.error().reply()->code, std::stoi(reply));
            EXPECT_EQ(failed.verdict.error().reply()->status, reply.substr(4, 5));
          }
          for (int tag = failing + 1; tag < 4; ++tag) {
            // After a refusal the connection goes on; after a 421 or a drop it is gone.
            EXPECT_EQ(static_cast<bool>(sent.last[tag].verdict), reply.starts_with("550")) << tag;
          }
        }
      }
    }
  }
}

// A message over one chunk goes chunk by chunk: after a refused chunk none of
// its further chunks is sent, and the next message goes on after RSET.
TEST(SmtpPipeline, NoChunkFollowsARefusedOne) {
  ScriptedServer server("-PIPELINING\r\n250 CHUNKING", [](std::string_view at, int n) {
    return at == "BDAT" && n == 0 ? std::string("552 5.3.4 too big") : std::string();
  });
  const std::string body(3 * 1024 * 1024, 'x');
  Sent sent = sendThrough(server, 2, body);
  ASSERT_FALSE(sent.last[0].verdict);
  EXPECT_EQ(sent.last[0].verdict.error().message(), "data: 552 5.3.4 too big");
  EXPECT_TRUE(sent.last[1].verdict);
  EXPECT_EQ(server.chunks().at(0), 1);
  EXPECT_EQ(server.chunks().at(1), 3);
}

// A finished message (sendmail) goes to the recipients the server accepts: a
// refused one is told apart, and only when none is accepted does it fail.
TEST(SmtpPipeline, SomeRecipientsMayBeRefused) {
  for (const std::string offered : {"-8BITMIME", "-PIPELINING"}) {
    for (bool everyone : {false, true}) {
      SCOPED_TRACE(offered + (everyone ? " all refused" : " one refused"));
      int rcpt = 0;
      ScriptedServer server(offered + "\r\n250 AUTH PLAIN", [&](std::string_view at, int) {
        if (at != "RCPT") return std::string();
        return ++rcpt == 2 || everyone ? std::string("550 5.1.1 no such user") : std::string();
      });
      auto connection = server.connect();
      ASSERT_TRUE(connection);
      auto client = smtpClient::start(std::move(*connection), "scripted", SmtpLimits{2s, 2s, 2s},
                                      "client.test");
      ASSERT_TRUE(client);
      SmtpPipeline engine(std::move(*client));
      MessageSource message;
      message.pieces.emplace_back(std::string_view("Hello\r\n"));
      OutgoingMessage outgoing{0, "me@x.test", {"a@x.test", "b@x.test", "c@x.test"}, &message};
      outgoing.acceptSome = true;
      auto verdicts = engine.submit(outgoing);
      if (verdicts.empty()) verdicts = engine.flush();
      engine.quit();
      ASSERT_EQ(verdicts.size(), 1u);
      const MessageVerdict& verdict = verdicts.front();
      ASSERT_EQ(verdict.refused.size(), everyone ? 3u : 1u);
      EXPECT_EQ(verdict.refused.front().recipient, everyone ? "a@x.test" : "b@x.test");
      EXPECT_EQ(verdict.refused.front().error.reply()->code, 550);
      if (everyone) {
        ASSERT_FALSE(verdict.verdict);
        EXPECT_EQ(verdict.verdict.error().message(), "rcpt a@x.test: 550 5.1.1 no such user");
      } else {
        EXPECT_TRUE(verdict.verdict);
      }
    }
  }
}

// A single send speaks in lockstep with DATA, whatever the server offers.
TEST(SmtpPipeline, LockstepUsesDataAndOneCommandAtATime) {
  ScriptedServer server("-PIPELINING\r\n250 CHUNKING",
                        [](std::string_view, int) { return std::string(); });
  Sent sent = sendThrough(server, 2, "Hello\r\n", Grouping::Lockstep);
  EXPECT_TRUE(sent.last[0].verdict && sent.last[1].verdict);
  EXPECT_TRUE(server.chunks().empty());
}

}  // namespace
}  // namespace postwick
