#include "mail/smtp_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/loopback.h"
#include "base/strings.h"
#include "base/test_limits.h"
#include "mail/base64.h"
#include "mail/sasl_bearer.h"

namespace postwick {
namespace {

constexpr std::chrono::milliseconds kQuitWait = std::chrono::seconds(5);

// The address is placed inside a command line, where a line break would end the command early and
// turn the rest into another one.
Status checkAddress(std::string_view address) {
  if (hasLineBreakOrNul(address)) {
    return fail("invalid address: contains a line break or NUL byte");
  }
  return {};
}

}  // namespace

SmtpLimits sendLimits(const Environment& env) {
  SmtpLimits limits;
  for (auto* limit : {&limits.connect, &limits.reply, &limits.finalReply}) {
    *limit =
        std::chrono::milliseconds(testLimit(env, "POSTWICK_TEST_SMTP_WAIT_MS", limit->count()));
  }
  limits.noticeAfter = std::chrono::milliseconds(
      testLimit(env, "POSTWICK_TEST_NOTICE_MS", limits.noticeAfter.count()));
  limits.slowReply = env.serverWaitNotice;
  return limits;
}

std::function<void(std::string_view)> slowConnect(const SmtpLimits& limits, std::string host) {
  if (!limits.slowReply) return {};
  return [tell = limits.slowReply, host = std::move(host)](std::string_view what) {
    tell(host, what);
  };
}

int smtpReplyCode(const Error& error) {
  const ServerReply* reply = error.reply();
  return reply != nullptr ? reply->code : 0;
}

std::string enhancedStatus(std::string_view text) {
  if (text.empty() || (text[0] != '2' && text[0] != '4' && text[0] != '5')) return {};
  std::size_t at = 1;
  for (int part = 0; part < 2; ++part) {
    if (at >= text.size() || text[at] != '.') return {};
    std::size_t digits = 0;
    while (at + 1 + digits < text.size() && isAsciiDigit(text[at + 1 + digits])) ++digits;
    if (digits == 0 || digits > 3) return {};
    at += 1 + digits;
  }
  if (at < text.size() && text[at] != ' ' && text[at] != '\n') return {};
  return std::string(text.substr(0, at));
}

Error replyError(const SmtpReply& reply) {
  return Error(fmt::format("{:03} {}", reply.code, reply.text), reply);
}

void DotStuffer::transform(std::string_view in, std::string& out) {
  while (!in.empty()) {
    if (stuffDots_ && atLineStart_ && in.front() == '.') out += '.';
    std::size_t newline = in.find('\n');
    std::string_view rest = in.substr(0, newline);
    out.append(rest);
    if (!rest.empty()) {
      lastWasCR_ = rest.back() == '\r';
      atLineStart_ = false;
    }
    if (newline == std::string_view::npos) return;
    if (!lastWasCR_) out += '\r';
    out += '\n';
    atLineStart_ = true;
    lastWasCR_ = false;
    in.remove_prefix(newline + 1);
  }
}

void DotStuffer::finish(std::string& out) {
  if (lastWasCR_) {
    out += '\n';
  } else if (!atLineStart_) {
    out += "\r\n";
  }
  if (stuffDots_) out += ".\r\n";
  atLineStart_ = true;
  lastWasCR_ = false;
}

Result<smtpClient> smtpClient::start(Connection connection, std::string serverName,
                                     const SmtpLimits& limits, std::string ehloName) {
  smtpClient client(std::move(connection), std::move(serverName), limits, std::move(ehloName));
  auto greeting = client.readReply(limits.reply, "greeting");
  if (!greeting) return fail(greeting.error());
  if (greeting->code != 220) return fail(replyError(*greeting));
  if (auto greeted = client.hello(); !greeted) return fail(greeted.error());
  return client;
}

Status smtpClient::hello() {
  extensions_.clear();
  auto reply = exchange("EHLO " + ehloName_);
  if (!reply) return fail(reply.error());
  // Only a refusal of EHLO itself calls for HELO: a 4xx is the server's
  // "not now" (a 421 has already closed the connection), which the caller
  // must see.
  if (reply->code >= 400 && reply->code < 500) return fail(replyError(*reply));
  if (reply->code != 250) return command("HELO " + ehloName_, 250);
  // The first line names the server; each further line is "KEYWORD params".
  auto lines = split(reply->text, '\n');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t space = line.find(' ');
    std::string params(space == std::string_view::npos ? "" : line.substr(space + 1));
    extensions_[asciiLower(line.substr(0, space))] = params;
  }
  return {};
}

namespace {
constexpr std::size_t kMaxReplyBytes = 1 << 20;
}  // namespace

namespace {

// The command a reply answers, for the notice: its verb, or "AUTH" for the
// lines of a sign-in, which are credentials and never shown.
std::string_view waitName(std::string_view line) {
  std::string_view verb = line.substr(0, line.find(' '));
  const bool isVerb =
      !verb.empty() && verb.size() <= 8 &&
      std::all_of(verb.begin(), verb.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return isVerb ? verb : std::string_view("AUTH");
}

}  // namespace

Result<std::string> smtpClient::readLineNoting(MonotonicClock::time_point until,
                                               std::string_view waitingFor) {
  if (!limits_.slowReply) return connection_.readLine(until);
  const auto noticeAt = MonotonicClock::now() + limits_.noticeAfter;
  if (noticeAt >= until) return connection_.readLine(until);
  // A wait cut short keeps what was received, so the read goes on where it stopped.
  auto line = connection_.readLine(noticeAt);
  if (line || line.error().code() != std::make_error_code(std::errc::timed_out)) return line;
  limits_.slowReply(serverName_, waitingFor);
  line = connection_.readLine(until);
  limits_.slowReply(serverName_, "");
  return line;
}

Result<SmtpReply> smtpClient::readReply(std::chrono::milliseconds limit,
                                        std::string_view waitingFor) {
  auto until = deadline(limit);
  SmtpReply reply;
  for (bool first = true;; first = false) {
    auto line = first ? readLineNoting(until, waitingFor) : connection_.readLine(until);
    if (!line) return fail(line.error());
    bool valid = line->size() >= 3 && isAsciiDigit((*line)[0]) && isAsciiDigit((*line)[1]) &&
                 isAsciiDigit((*line)[2]) &&
                 (line->size() == 3 || (*line)[3] == ' ' || (*line)[3] == '-');
    int code = valid ? std::stoi(line->substr(0, 3)) : 0;
    if (!valid || (!first && code != reply.code)) {
      return fail(fmt::format("malformed server reply: {:?}", line->substr(0, 200)));
    }
    reply.code = code;
    if (!first) reply.text += '\n';
    if (line->size() > 4) reply.text += line->substr(4);
    // A server that never ends its reply must not grow it without bound.
    if (reply.text.size() > kMaxReplyBytes) return fail("server reply too long");
    if (line->size() == 3 || (*line)[3] == ' ') {
      reply.status = enhancedStatus(reply.text);
      return reply;
    }
  }
}

Result<SmtpReply> smtpClient::exchange(std::string_view line) {
  std::string wire(line);
  wire += "\r\n";
  if (auto sent = connection_.write(wire, deadline(limits_.reply)); !sent) {
    return fail(sent.error());
  }
  return readReply(limits_.reply, waitName(line));
}

Status smtpClient::command(std::string_view line, int expected) {
  auto reply = exchange(line);
  if (!reply) return fail(reply.error());
  if (reply->code != expected) return fail(replyError(*reply));
  return {};
}

SaslMechanism mechanismForAuthType(std::string_view authType) {
  if (equalFoldAscii(authType, "XOAUTH2")) return SaslMechanism::Bearer;
  if (equalFoldAscii(authType, "OAUTHBEARER")) return SaslMechanism::OAuthBearer;
  return SaslMechanism::Password;
}

bool smtpClient::offers(std::string_view mechanism) const {
  auto mechanisms = Extension("AUTH");
  if (!mechanisms) return false;
  for (const std::string& word : split(*mechanisms, ' ')) {
    if (equalFoldAscii(word, mechanism)) return true;
  }
  return false;
}

bool smtpClient::prefersLogin() const {
  return offers("LOGIN") && !offers("PLAIN");
}

Status smtpClient::Auth(const PlainCredentials& credentials) {
  if (!connection_.encrypted() && !isCanonicalLocalHost(serverName_)) {
    (void)Quit();
    // A refusal of this client's own that no later attempt changes.
    return fail(
        Error(fmt::format("refusing to send credentials over an unencrypted connection to {}",
                          serverName_),
              std::make_error_code(std::errc::operation_not_permitted)));
  }
  if (credentials.host != serverName_) {
    (void)Quit();
    return fail("credentials are meant for another server");
  }
  if (credentials.mechanism != SaslMechanism::Password) return authenticateBearer(credentials);
  auto reply = authenticate(credentials);
  if (!reply) return fail(reply.error());  // the connection is unusable: no QUIT
  if (reply->code == 235) return {};
  Error error = replyError(*reply);
  if (reply->code == 334) {
    // Every credential is given: cancel the exchange the server keeps open.
    error = Error("unexpected server challenge");
    if (!exchange("*")) return fail(error);
  }
  (void)Quit();
  return fail(error);
}

Result<SmtpReply> smtpClient::authenticate(const PlainCredentials& credentials) {
  if (prefersLogin()) {
    // LOGIN has no authorisation identity: the server answers each 334
    // prompt with the next Base64 value, user name then password.
    auto reply = exchange("AUTH LOGIN");
    for (const std::string* answer : {&credentials.user, &credentials.password}) {
      if (!reply || reply->code != 334) break;
      reply = exchange(base64(*answer));
    }
    return reply;
  }
  std::string plain = credentials.identity;
  plain += '\0';
  plain += credentials.user;
  plain += '\0';
  plain += credentials.password;
  return exchange("AUTH PLAIN " + base64(plain));
}

Status smtpClient::authenticateBearer(const PlainCredentials& credentials) {
  const bool oauthBearer = offers("OAUTHBEARER");
  if (!oauthBearer && credentials.mechanism == SaslMechanism::OAuthBearer) {
    (void)Quit();
    return fail(Error("the server does not offer OAUTHBEARER",
                      std::make_error_code(std::errc::operation_not_supported)));
  }
  const std::string_view mechanism = oauthBearer ? "OAUTHBEARER" : "XOAUTH2";
  std::string token = credentials.password;
  for (int attempt = 1;; ++attempt) {
    const std::string initial =
        oauthBearer
            ? oauthBearerResponse(credentials.user, credentials.host, credentials.port, token)
            : xoauth2Response(credentials.user, token);
    auto reply = exchange(fmt::format("AUTH {} {}", mechanism, base64(initial)));
    if (!reply) return fail(reply.error());
    if (reply->code == 235) return {};
    if (reply->code != 334) {
      (void)Quit();
      return fail(replyError(*reply));
    }
    // An error challenge: the exchange ends with the acknowledgement and the
    // server's final reply (RFC 7628 section 3.2.3).
    std::string status = bearerChallengeStatus(reply->text);
    auto final = exchange(base64(bearerErrorAcknowledgement(mechanism)));
    if (!final) return fail(final.error());
    if (attempt == 1 && credentials.refresh) {
      auto fresh = credentials.refresh();
      if (!fresh) {
        (void)Quit();
        return fail(fresh.error());
      }
      token = std::move(*fresh);
      continue;
    }
    (void)Quit();
    std::string text =
        fmt::format("the server refused the access token (status {}): {}",
                    status.empty() ? "not given" : status, replyError(*final).message());
    if (!credentials.refusedHint.empty()) text += "; " + credentials.refusedHint;
    return fail(Error(text, *final));
  }
}

std::optional<std::string> smtpClient::Extension(std::string_view name) const {
  auto found = extensions_.find(asciiLower(name));
  if (found == extensions_.end()) return std::nullopt;
  return found->second;
}

Result<std::string> smtpClient::MailLine(std::string_view from, std::string_view parameters) {
  if (auto valid = checkAddress(from); !valid) return fail(valid.error());
  return fmt::format("MAIL FROM:<{}>{}\r\n", from, parameters);
}

Result<std::string> smtpClient::RcptLine(std::string_view to, std::string_view parameters) {
  if (auto valid = checkAddress(to); !valid) return fail(valid.error());
  return fmt::format("RCPT TO:<{}>{}\r\n", to, parameters);
}

Status smtpClient::SendRaw(std::string_view wire) {
  return connection_.write(wire, deadline(limits_.reply));
}

Result<SmtpReply> smtpClient::ReadReply(bool final) {
  connection_.quickAck();
  return readReply(final ? limits_.finalReply : limits_.reply, final ? "the message" : "reply");
}

Status smtpClient::Quit() {
  // The dialogue is over either way: a server slow to say goodbye is left.
  const auto limit = std::min<std::chrono::milliseconds>(limits_.reply, kQuitWait);
  Status quit = connection_.write("QUIT\r\n", deadline(limit));
  if (quit) {
    auto reply = readReply(limit, "QUIT");
    if (!reply) {
      quit = fail(reply.error());
    } else if (reply->code != 221) {
      quit = fail(replyError(*reply));
    }
  }
  Close();
  return quit;
}

Status smtpClient::StartTLS() {
  if (auto ready = command("STARTTLS", 220); !ready) return ready;
  if (auto secured = connection_.startTls(serverName_, deadline(limits_.connect)); !secured) {
    return secured;
  }
  return hello();
}

}  // namespace postwick
