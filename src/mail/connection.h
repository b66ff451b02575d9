// A client TCP connection to an SMTP server that can be upgraded to TLS, with
// a deadline on every wait so that a silent server cannot hang the program.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "base/error.h"
#include "base/files.h"

namespace postwick {

using MonotonicClock = std::chrono::steady_clock;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The category of a certificate that failed verification, the error's
// value being OpenSSL's verify result: a permanent failure, unlike a
// connection that could not be made.
const std::error_category& certificateCategory();
bool isCertificateFailure(const Error& error);

// What the TLS handshake showed of the server, for a report of the
// connection. Empty texts until a handshake ran.
struct TlsDetails {
  std::string version;   // "TLSv1.3"
  std::string subject;   // the certificate's subject, one line (RFC 2253)
  std::string issuer;    // likewise
  std::string notAfter;  // its expiry as OpenSSL prints it ("Jan  2 12:00:00 2028 GMT")
  bool verified = false;
  std::string verifyError;  // why not, when the certificate was not verified
};

class Connection {
 public:
  // Connects to the addresses `host` resolves to (IPv4 and IPv6), in the
  // resolver's order, until one accepts. Each attempt gets an equal share of
  // what is left of `timeout` (at least 2 s, unless less is left). A failure
  // reports the first attempt's cause.
  // `slow`, when set, is told "connection" once the connecting has taken
  // `noticeAfter`, and "" when it ends.
  static Result<Connection> dial(const std::string& host, int port,
                                 std::chrono::milliseconds timeout,
                                 const std::function<void(std::string_view)>& slow = {},
                                 std::chrono::milliseconds noticeAfter = std::chrono::seconds(10));

  // Runs the TLS client handshake over the connection: system trust roots
  // (SSL_CERT_FILE honoured), TLS 1.2 at least, the certificate must be for
  // `host` (a DNS name, or an IP address when `host` is an IP literal). Bytes
  // already received but not read are refused, since they were not protected.
  // A certificate that fails verification is an error of certificateCategory.
  Status startTls(const std::string& host, MonotonicClock::time_point deadline);

  Status write(std::string_view data, MonotonicClock::time_point deadline);

  // The next line, without its line end (LF or CR LF). Lines longer than
  // 64 KiB, end of stream and the deadline are errors.
  Result<std::string> readLine(MonotonicClock::time_point deadline);

  bool encrypted() const { return ssl_ != nullptr; }

  // The last handshake's outcome, a failed one included.
  const TlsDetails& tlsDetails() const { return tls_; }

  // Acknowledges what arrives next at once instead of after the delayed-ACK
  // wait. A server that writes pipelined replies one by one, with Nagle's
  // algorithm on, holds each after the first until its predecessor is
  // acknowledged: about 40 ms a reply without this.
  void quickAck();

  // Whether the peer has closed or reset the connection, without waiting.
  // Bytes it sent before closing may still be unread.
  bool peerClosed() const;

  // Sends a TLS close notice if it can do so at once, and closes the socket.
  // The destructor does the same.
  void close();

  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;
  ~Connection() { close(); }

 private:
  explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> receive(char* buffer, std::size_t size, MonotonicClock::time_point deadline);
  Result<std::size_t> receiveRaw(char* buffer, std::size_t size,
                                 MonotonicClock::time_point deadline);
  Status sendRaw(std::string_view data, MonotonicClock::time_point deadline);
  template <typename Op>
  Result<int> driveTls(Op op, MonotonicClock::time_point deadline);
  Status flushTls(MonotonicClock::time_point deadline);

  UniqueFd fd_;
  // TLS runs over memory buffers; this class moves the bytes between them and
  // the socket, so every wait shares one deadline logic and writes can use
  // MSG_NOSIGNAL (a closed peer gives an error, not SIGPIPE).
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string input_;  // received and decrypted, not yet returned as lines
  TlsDetails tls_;
};

}  // namespace postwick
