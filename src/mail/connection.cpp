/*
 * Opens a TCP connection within a time limit and exchanges lines and bytes over it, in the clear
 * or through TLS. The socket is non-blocking: a send or receive is tried first, and waitFor polls
 * until the deadline when it cannot go on. dial picks an address; startTls may then put OpenSSL
 * between the socket and the callers, and from there on a non-null ssl_ routes write and receive
 * through driveTls. OpenSSL sees memory buffers alone, so driveTls carries the records between
 * them and the socket. readLine serves lines from input_, which keeps whatever arrived beyond the
 * line asked for.
 */
#include "mail/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/name_lookup.h"

namespace postwick {

const std::error_category& certificateCategory() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "certificate"; }
    std::string message(int code) const override { return X509_verify_cert_error_string(code); }
  };
  // Error categories compare by address, so one static object must serve the whole program for
  // isCertificateFailure to recognise its errors.
  static const Category category;
  return category;
}

bool isCertificateFailure(const Error& error) {
  return error.code().category() == certificateCategory();
}

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxLine = 64 * 1024;

// A system error as its plain description; the caller's prefix says what failed.
Error systemError(int err) {
  return Error(std::strerror(err), std::error_code(err, std::generic_category()));
}

// The timed_out code matters as well as the text: SlowNotice::wait tells an elapsed wait from a
// failed poll by it.
Error timedOut(std::string_view what) {
  return Error(fmt::format("timed out {}", what), std::make_error_code(std::errc::timed_out));
}

// Waits until `fd` is ready for `events` or the deadline passes.
Status waitFor(int fd, short events, MonotonicClock::time_point deadline, std::string_view what) {
  // Each turn reads the clock again, so a signal (EINTR) or a wait cut to INT32_MAX milliseconds
  // resumes with what is really left.
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - MonotonicClock::now());
    if (left.count() <= 0) return fail(timedOut(what));
    pollfd p{fd, events, 0};
    // The cast above rounds down, so one millisecond is added to keep poll from waking early: with
    // 1.7 ms left it gives 1, and poll waits 2.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT32_MAX)));
    // Ready can also mean an error or a hang-up, which poll reports unasked. The caller's next
    // socket call finds out which.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail(Error::fromErrno("poll", errno));
  }
}

// Tells a slow wait once, when its time has come, and its end.
struct SlowNotice {
  const std::function<void(std::string_view)>& tell;
  MonotonicClock::time_point at;
  bool told = false;

  // Runs when dial returns, whether it succeeded or not, and withdraws the message only if one was
  // given.
  ~SlowNotice() {
    if (told) tell("");
  }

  // Waits as waitFor does, telling the wait once it passes `at`.
  Status wait(int fd, short events, MonotonicClock::time_point deadline, std::string_view what) {
    // A plain wait will do when there is no callback, when the message is out, or when this
    // attempt ends before the notice is due. With `at` 10 s from the start, an attempt ending at 5
    // s waits plainly and one ending at 12 s is split at 10 s.
    if (!tell || told || at >= deadline) return waitFor(fd, events, deadline, what);
    Status early = waitFor(fd, events, at, what);
    // A timeout here means just that `at` was reached, since `at` lies before the deadline.
    // Success and other errors are final.
    if (early || early.error().code() != std::make_error_code(std::errc::timed_out)) return early;
    told = true;
    tell("connection");
    return waitFor(fd, events, deadline, what);
  }
};

Result<UniqueFd> connectOne(const addrinfo& ai, MonotonicClock::time_point deadline,
                            SlowNotice& notice) {
  UniqueFd fd(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd) return fail(Error::fromErrno("socket", errno));
  // Each command goes in one write and waits for its reply: Nagle's delay
  // would hold a short write (the final dot after the data) until the
  // server's delayed acknowledgement, some 40 ms per message.
  const int on = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // On a non-blocking socket, connect usually gives EINPROGRESS and goes on in the background; a
  // result of 0 means it is already connected and needs no wait.
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(systemError(errno));
    if (auto ready = notice.wait(fd.get(), POLLOUT, deadline, "connecting"); !ready) {
      return fail(ready.error());
    }
    // The socket turns writable when the connect fails as well as when it succeeds. SO_ERROR holds
    // the outcome, 0 for success.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail(systemError(err));
  }
  return fd;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The reason of the first queued OpenSSL error, for messages.
std::string sslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "unknown TLS error";
}

// An X509 name on one line, in the order a reader expects (CN first).
std::string nameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || name == nullptr) return {};
  // Clearing the ESC_MSB flag lets non-ASCII letters through as UTF-8 instead of as backslash
  // escapes.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed on
  // return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string timeText(const ASN1_TIME* time) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || time == nullptr || ASN1_TIME_print(bio.get(), time) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

void describeCertificate(const X509* certificate, TlsDetails& details) {
  details.subject = nameText(X509_get_subject_name(certificate));
  details.issuer = nameText(X509_get_issuer_name(certificate));
  details.notAfter = timeText(X509_get0_notAfter(certificate));
}

// Notes the server's own certificate as verification meets it, since a
// handshake that fails verification keeps no peer certificate to ask for
// afterwards. The details live in the SSL object's app data.
int noteCertificate(int preverified, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* details = ssl != nullptr ? static_cast<TlsDetails*>(SSL_get_app_data(ssl)) : nullptr;
  // Verification calls this for the certificates of the chain in turn; depth 0 is the server's
  // own, the others being its issuers.
  if (details != nullptr && X509_STORE_CTX_get_error_depth(store) == 0) {
    if (const X509* certificate = X509_STORE_CTX_get_current_cert(store)) {
      describeCertificate(certificate, *details);
    }
  }
  // Passing the verdict on unchanged keeps this a mere observer: 0 still ends the handshake and 1
  // lets it continue.
  return preverified;
}

void finishTlsDetails(SSL* ssl, TlsDetails& details) {
  details.version = SSL_get_version(ssl);
  // After a failed verification there is no certificate here, and the texts stored by
  // noteCertificate stay as they are.
  if (const X509* certificate = SSL_get0_peer_certificate(ssl)) {
    describeCertificate(certificate, details);
  }
  const long verify = SSL_get_verify_result(ssl);
  // OpenSSL also reports X509_V_OK when the server presented no certificate, so the result counts
  // only together with one.
  details.verified = verify == X509_V_OK && SSL_get0_peer_certificate(ssl) != nullptr;
  if (verify != X509_V_OK) details.verifyError = X509_verify_cert_error_string(verify);
}

}  // namespace

Result<Connection> Connection::dial(const std::string& host, int port, milliseconds timeout,
                                    const std::function<void(std::string_view)>& slow,
                                    milliseconds noticeAfter) {
  auto deadline = MonotonicClock::now() + timeout;
  // The notice time runs from here, so a slow lookup uses it up too, but the message waits for the
  // first connect that has to wait.
  SlowNotice notice{slow, MonotonicClock::now() + noticeAfter};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The lookup counts against the time limit too.
  auto found = lookupAddresses(host, std::to_string(port), hints, deadline);
  if (!found) return fail(found.error());
  std::vector<const addrinfo*> addresses;
  // These pointers lead into the list owned by `found`, which must live until the last attempt is
  // over.
  for (const addrinfo* ai = found->get(); ai != nullptr; ai = ai->ai_next) addresses.push_back(ai);

  std::optional<Error> first;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto now = MonotonicClock::now();
    if (now >= deadline) break;
    // The share is worked out anew for each address, so time saved by a quick refusal goes to the
    // rest. With 30 s and three addresses the first gets 10 s; if it refuses at once, the second
    // gets 15 s. With 3 s left for three, the 1 s share is raised to 2 s, and the last address may
    // get no turn.
    auto share = (deadline - now) / static_cast<long>(addresses.size() - i);
    auto attemptDeadline = std::min(
        deadline, now + std::max<MonotonicClock::duration>(share, std::chrono::seconds(2)));
    auto fd = connectOne(*addresses[i], attemptDeadline, notice);
    if (fd) return Connection(std::move(*fd));
    if (!first) first = fd.error();
  }
  // No error is recorded when no attempt was made, for instance because the lookup used up the
  // time.
  return fail(first ? *first : timedOut("connecting"));
}

Status Connection::startTls(const std::string& host, MonotonicClock::time_point deadline) {
  // readLine takes in whatever the socket gives, so bytes after the last reply line may be waiting
  // here. Kept, they would later be returned as if they had come through TLS.
  if (!input_.empty()) return fail("server sent data before the TLS handshake");
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) return fail(sslReason());
  // The library's defaults already exclude older versions on current systems;
  // this keeps it so where a system configuration would allow them.
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) return fail(sslReason());
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, noteCertificate);

  // Held in a local until fully set up: a non-null ssl_ switches write and receive to TLS, so an
  // early failure must leave it unset.
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
  if (!ssl) return fail(sslReason());
  if (isIpLiteral(host)) {
    // SSL_set1_host matches DNS names only; an address literal needs the IP check.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) {
      return fail(sslReason());
    }
  } else {
    // A certificate for "*.example.org" still matches, but one for "w*.example.org" does not.
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The first call sends the name to the server, so that it can choose its certificate; the
    // second has the certificate checked against that name.
    if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 ||
        SSL_set1_host(ssl.get(), host.c_str()) != 1) {
      return fail(sslReason());
    }
  }
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    // Until SSL_set_bio takes them over, the two buffers belong to this method. BIO_free accepts
    // null, so whichever one was made is released.
    BIO_free(in);
    BIO_free(out);
    return fail(sslReason());
  }
  BIO_set_mem_eof_return(in, -1);  // an empty input buffer means "wait", not end of stream
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_connect_state(ssl.get());
  // Starts empty so that nothing from an earlier handshake is left, then lends its address to
  // noteCertificate for the length of this one.
  tls_ = TlsDetails();
  SSL_set_app_data(ssl.get(), &tls_);
  ssl_ = std::move(ssl);

  auto done = driveTls([this] { return SSL_do_handshake(ssl_.get()); }, deadline);
  // The connection may move once this returns; the note must not follow it.
  SSL_set_app_data(ssl_.get(), nullptr);
  finishTlsDetails(ssl_.get(), tls_);
  if (!done || *done != 1) {
    // The verify result is asked first, because driveTls gives just a general TLS reason. Its
    // value becomes the error's code, by which isCertificateFailure knows it.
    long verify = SSL_get_verify_result(ssl_.get());
    Error error = verify != X509_V_OK
                      ? Error(fmt::format("certificate verification failed: {}",
                                          X509_verify_cert_error_string(verify)),
                              std::error_code(static_cast<int>(verify), certificateCategory()))
                  : !done ? done.error().wrap("TLS handshake")
                          : Error("TLS handshake: connection closed by server");
    // encrypted() is false again after this, while tls_ keeps what was learned for tlsDetails().
    ssl_.reset();
    return fail(error);
  }
  return {};
}

template <typename Op>
Result<int> Connection::driveTls(Op op, MonotonicClock::time_point deadline) {
  // `op` is repeated until it completes, so it must be repeatable with the same arguments. In a
  // handshake the first call leaves the client's greeting in the output buffer and asks to read;
  // the greeting is flushed, the answer is fed in, and `op` runs again.
  for (;;) {
    // SSL_get_error looks at the thread's error queue, where a leftover entry would make a plain
    // wish to read look like a failure. For the same reason it is called straight after `op`,
    // before the flush.
    ERR_clear_error();
    int rc = op();
    int err = SSL_get_error(ssl_.get(), rc);
    // Anything the operation produced (handshake records, alerts, data) goes out first.
    if (auto flushed = flushTls(deadline); !flushed) return fail(flushed.error());
    switch (err) {
      case SSL_ERROR_NONE:
        return rc;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_WANT_READ: {
        char buffer[16 * 1024];
        auto n = receiveRaw(buffer, sizeof buffer, deadline);
        if (!n) return fail(n.error());
        // The socket ended without a TLS close notice. That is an error, unlike the orderly end
        // above, which returns 0.
        if (*n == 0) return fail("connection closed by server");
        BIO_write(SSL_get_rbio(ssl_.get()), buffer, static_cast<int>(*n));
        break;
      }
      // The flush has already emptied the output buffer, so `op` can simply be tried again.
      case SSL_ERROR_WANT_WRITE:
        break;
      default:
        return fail(sslReason());
    }
  }
}

Status Connection::flushTls(MonotonicClock::time_point deadline) {
  BIO* out = SSL_get_wbio(ssl_.get());
  char buffer[16 * 1024];
  while (BIO_ctrl_pending(out) > 0) {
    int n = BIO_read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    if (auto sent = sendRaw({buffer, static_cast<std::size_t>(n)}, deadline); !sent) return sent;
  }
  return {};
}

Status Connection::sendRaw(std::string_view data, MonotonicClock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // send may take just part of the data; the loop goes on with the remainder.
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = waitFor(fd_.get(), POLLOUT, deadline, "writing to server"); !ready) {
        return ready;
      }
    } else if (errno != EINTR) {
      return fail(systemError(errno));
    }
  }
  return {};
}

Result<std::size_t> Connection::receiveRaw(char* buffer, std::size_t size,
                                           MonotonicClock::time_point deadline) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    // Zero means that the peer has ended its stream, and is passed on as such.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = waitFor(fd_.get(), POLLIN, deadline, "waiting for server"); !ready) {
        return fail(ready.error());
      }
    } else if (errno != EINTR) {
      return fail(systemError(errno));
    }
  }
}

Result<std::size_t> Connection::receive(char* buffer, std::size_t size,
                                        MonotonicClock::time_point deadline) {
  if (!ssl_) return receiveRaw(buffer, size, deadline);
  auto n = driveTls([&] { return SSL_read(ssl_.get(), buffer, static_cast<int>(size)); }, deadline);
  if (!n) return fail(n.error());
  return static_cast<std::size_t>(*n);
}

Status Connection::write(std::string_view data, MonotonicClock::time_point deadline) {
  if (!ssl_) return sendRaw(data, deadline);
  while (!data.empty()) {
    // SSL_write takes an int length, so large data goes in pieces: 2.5 MiB as 1, 1 and 0.5 MiB.
    // `data` advances after a piece is done, since a repeated SSL_write must be given the same
    // bytes and length.
    int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    auto n = driveTls([&] { return SSL_write(ssl_.get(), data.data(), chunk); }, deadline);
    if (!n) return fail(n.error());
    if (*n <= 0) return fail("connection closed by server");
    data.remove_prefix(static_cast<std::size_t>(*n));
  }
  return {};
}

Result<std::string> Connection::readLine(MonotonicClock::time_point deadline) {
  // `scanned` marks the bytes already searched, so a line arriving in many pieces is not searched
  // from its start each time. From "250-a\r\n250 b\r\n" the first call returns "250-a" and leaves
  // the rest for the next.
  for (std::size_t scanned = 0;;) {
    std::size_t end = input_.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = input_.substr(0, end);
      input_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Reached while no line end has come, this bounds what a server can make input_ hold.
    if (input_.size() > kMaxLine) return fail("server reply line too long");
    scanned = input_.size();
    char buffer[16 * 1024];
    auto n = receive(buffer, sizeof buffer, deadline);
    if (!n) return fail(n.error());
    if (*n == 0) return fail("connection closed by server");
    input_.append(buffer, *n);
  }
}

void Connection::quickAck() {
  int on = 1;
  // The kernel leaves quick-ack mode by itself, so this is asked before each read.
  if (fd_) (void)::setsockopt(fd_.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool Connection::peerClosed() const {
  if (!fd_) return true;
  // POLLRDHUP must be asked for, while POLLHUP and POLLERR are reported regardless. The zero
  // timeout makes poll return at once.
  pollfd p{fd_.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Connection::close() {
  if (ssl_ && fd_) {
    ERR_clear_error();
    // This writes the close notice to the memory buffer alone, so it has to be sent by hand below.
    // The server's own notice is not awaited.
    SSL_shutdown(ssl_.get());
    // One attempt only: closing must not wait for a server that has stopped reading.
    BIO* out = SSL_get_wbio(ssl_.get());
    char buffer[1024];
    int n = BIO_read(out, buffer, sizeof buffer);
    if (n > 0)
      (void)::send(fd_.get(), buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    ERR_clear_error();
  }
  // With all three released, a second call does nothing, so the destructor may follow an explicit
  // close.
  ssl_.reset();
  ctx_.reset();
  fd_.reset();
}

}  // namespace postwick
