// The client side of one SMTP dialogue (RFC 5321) over a Connection: greeting,
// extensions, STARTTLS, AUTH PLAIN or LOGIN, and the means for the engine
// (smtp_pipeline.h) to send the transactions and read their replies.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/environment.h"
#include "base/error.h"
#include "mail/connection.h"

namespace postwick {

// How long the client waits, after RFC 5321 section 4.5.3.2: the reply to the
// final dot may take long because the server processes the message then.
struct SmtpLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);  // TCP and TLS handshake
  std::chrono::milliseconds reply = std::chrono::minutes(5);     // each reply, each write
  std::chrono::milliseconds finalReply = std::chrono::minutes(10);
  // Told the server's name and what the client waits for ("greeting", "EHLO",
  // "the message") when a reply has taken `noticeAfter`, and told "" once it
  // comes; the limits above stay as they are. None: nobody is told.
  std::function<void(std::string_view host, std::string_view waitingFor)> slowReply;
  std::chrono::milliseconds noticeAfter = std::chrono::seconds(10);
};

// The limits a real send runs with: the ones above, each replaced by
// POSTWICK_TEST_SMTP_WAIT_MS milliseconds in a build with the test hooks
// (base/test_limits.h).
// `noticeAfter` likewise by POSTWICK_TEST_NOTICE_MS.
SmtpLimits sendLimits(const Environment& env);

// The limits' slowReply for the connecting to `host` (see Connection::dial);
// none when the limits have none.
std::function<void(std::string_view)> slowConnect(const SmtpLimits& limits, std::string host);

// The code of the server reply that `error` is, or wraps; 0 when it is none:
// a caller tells a refusal, after which the dialogue goes on, from a
// connection that failed.
int smtpReplyCode(const Error& error);

// How the secret signs in: a password (PLAIN, or LOGIN), or a bearer token
// (OAUTHBEARER when the server lists it, else XOAUTH2; or OAUTHBEARER only).
enum class SaslMechanism { Password, Bearer, OAuthBearer };

// The mechanism the configuration's auth_type names: XOAUTH2 and OAUTHBEARER
// (in any letter case) carry a bearer token, every other value a password.
SaslMechanism mechanismForAuthType(std::string_view authType);

// Credentials for AUTH PLAIN (RFC 4616) or LOGIN, or for a bearer mechanism,
// meant for the server named Host.
struct PlainCredentials {
  std::string identity;  // authorisation identity; empty: the user's own
  std::string user;
  std::string password;  // the password, or the access token
  std::string host;
  int port = 0;  // OAUTHBEARER names it
  SaslMechanism mechanism = SaslMechanism::Password;
  // A bearer token the server refused with an error challenge is replaced by
  // this once and tried again; empty: no second try.
  std::function<Result<std::string>()> refresh;
  // What to tell the user when the token is refused for good: where it came
  // from and what to do ("run postwick login google again").
  std::string refusedHint;
};

// One server reply: its code, its enhanced status code when the first line
// begins with one, and its text lines joined by "\n".
using SmtpReply = ServerReply;

// The enhanced status code (RFC 3463: class 2, 4 or 5, then two numbers of
// one to three digits) that `text` begins with, followed by a blank or the
// end; empty when it begins with none.
std::string enhancedStatus(std::string_view text);

// Turns message bytes into DATA content: doubles a dot at the start of a
// line and writes every bare LF as CR LF. Works across chunk boundaries.
class DotStuffer {
 public:
  // Without `stuffDots` only the line ends are made CR LF (BDAT content).
  explicit DotStuffer(bool stuffDots = true) : stuffDots_(stuffDots) {}
  void transform(std::string_view in, std::string& out);
  // Ends the last line if the message did not, and adds the final ".".
  void finish(std::string& out);

 private:
  bool stuffDots_;
  bool atLineStart_ = true;
  bool lastWasCR_ = false;
};

class smtpClient {
 public:
  // Reads the greeting (220) and greets with EHLO `ehloName`, or HELO when
  // EHLO is refused. `serverName` is the name the TLS certificate must carry
  // and decides whether plain-text AUTH is allowed.
  static Result<smtpClient> start(Connection connection, std::string serverName,
                                  const SmtpLimits& limits, std::string ehloName);

  // AUTH PLAIN with the initial response; AUTH LOGIN instead when the server
  // lists LOGIN among its mechanisms but not PLAIN. A bearer token goes with
  // OAUTHBEARER or XOAUTH2 (see SaslMechanism); an error challenge is
  // acknowledged, and the token refreshed and tried once more when it can be. Credentials go only
  // over TLS or to a server named localhost, 127.0.0.1 or ::1; otherwise, and on any refusal, the
  // dialogue is ended with QUIT before the error is returned.
  Status Auth(const PlainCredentials& credentials);
  // Closes the connection without QUIT.
  void Close() { connection_.close(); }
  // The parameters of an extension the server announced (names are
  // case-insensitive), or nullopt.
  std::optional<std::string> Extension(std::string_view name) const;
  // QUIT (221), waiting at most 5 s for the answer, and close.
  Status Quit();
  // STARTTLS (220), the TLS handshake for the server name, and EHLO again.
  Status StartTLS();

  // For a client that groups commands (RFC 2920): writes `wire` as it is,
  // and reads replies one at a time, in the order of the commands.
  Status SendRaw(std::string_view wire);
  // `final`: the reply to the end of a message's data, which may take longer.
  Result<SmtpReply> ReadReply(bool final = false);
  // The MAIL FROM line (with `parameters`, see mail_parameters.h) and the
  // RCPT TO line, with CR LF; an error for an address that holds a line break.
  static Result<std::string> MailLine(std::string_view from, std::string_view parameters);
  static Result<std::string> RcptLine(std::string_view to, std::string_view parameters = {});
  // Whether the server has closed the connection (see Connection::peerClosed).
  bool PeerClosed() const { return connection_.peerClosed(); }
  // What the last TLS handshake showed (see Connection::tlsDetails).
  const TlsDetails& Tls() const { return connection_.tlsDetails(); }
  bool Encrypted() const { return connection_.encrypted(); }

 private:
  smtpClient(Connection connection, std::string serverName, const SmtpLimits& limits,
             std::string ehloName)
      : connection_(std::move(connection)),
        serverName_(std::move(serverName)),
        ehloName_(std::move(ehloName)),
        limits_(limits) {}

  Status hello();
  bool prefersLogin() const;
  bool offers(std::string_view mechanism) const;
  Result<SmtpReply> authenticate(const PlainCredentials& credentials);
  Status authenticateBearer(const PlainCredentials& credentials);
  // `waitingFor` names the reply for the slow-reply notice.
  Result<SmtpReply> readReply(std::chrono::milliseconds limit, std::string_view waitingFor);
  Result<std::string> readLineNoting(MonotonicClock::time_point until, std::string_view waitingFor);
  // Sends one command line and reads its reply.
  Result<SmtpReply> exchange(std::string_view line);
  // Sends one command and fails unless the reply code is `expected`.
  Status command(std::string_view line, int expected);
  MonotonicClock::time_point deadline(std::chrono::milliseconds limit) const {
    return MonotonicClock::now() + limit;
  }

  Connection connection_;
  std::string serverName_;
  std::string ehloName_;
  SmtpLimits limits_;
  std::map<std::string, std::string> extensions_;  // lower-cased keyword -> parameters
};

// The error for an unwanted reply: "<code> <text>", carrying the reply.
Error replyError(const SmtpReply& reply);

}  // namespace postwick
