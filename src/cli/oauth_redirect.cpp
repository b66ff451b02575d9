/*
 * Receives the browser's redirect at the end of a sign-in over a minimal HTTP exchange. open()
 * binds and listens before it hands out the redirect address, so a browser may connect before
 * wait() is called. wait() then polls the socket and, if given, a paste descriptor, handles one
 * connection at a time, and returns the first set of parameters that carries the expected state.
 * Requests and pasted lines that do not match leave it waiting until the deadline.
 */
#include "cli/oauth_redirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace postwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr auto kRequestWait = std::chrono::seconds(10);  // for one connection's request

// Clamped to 0 so that a passed deadline does not become a negative timeout, which poll takes as
// "wait for ever", and to a minute at most, so callers must check the deadline again after a
// timeout.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // "+" stands for a space in form encoding, so a literal plus has to arrive as %2B.
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The request head of one connection: nullopt when it does not come in time.
std::optional<std::string> readHead(int fd) {
  std::string head;
  // Set once for the whole head, so a client that sends a few bytes at a time does not gain more
  // time.
  const auto deadline = Clock::now() + kRequestWait;
  char buffer[2048];
  // The size is checked before each read, so the head can pass the limit by up to one buffer.
  // Reaching the limit or the end of the input returns what has come so far, without the blank
  // line.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, millisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// The text goes into the page unescaped, so it must hold no markup; the callers pass fixed
// sentences. A failed write is ignored, as the sign-in does not depend on the browser showing the
// page.
void answer(int fd, std::string_view status, std::string_view text) {
  const std::string page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>postwick</title></head>"
      "<body><p>{}</p></body></html>",
      text);
  const std::string response = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      status, page.size(), page);
  (void)writeAll(fd, response, "redirect answer");
}

}  // namespace

std::map<std::string, std::string> queryParameters(std::string_view address) {
  std::map<std::string, std::string> parameters;
  auto question = address.find('?');
  if (question == std::string_view::npos) return parameters;
  std::string_view query = address.substr(question + 1);
  query = query.substr(0, query.find('#'));
  // Pairs are split before they are decoded, so an encoded "&" or "=" inside a value stays part of
  // it.
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // Drops the pair and its "&"; the min covers the last pair, which has none after it.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto equals = pair.find('=');
    std::string name = formDecode(pair.substr(0, equals));
    if (name.empty() || parameters.contains(name)) continue;
    parameters[name] =
        equals == std::string_view::npos ? std::string() : formDecode(pair.substr(equals + 1));
  }
  return parameters;
}

Result<RedirectListener> RedirectListener::open() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(Error::fromErrno("socket", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below for the redirect
  // address.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(Error::fromErrno("bind 127.0.0.1", errno));
  }
  if (::listen(socket.get(), 8) != 0) return fail(Error::fromErrno("listen", errno));
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(Error::fromErrno("getsockname", errno));
  }
  return RedirectListener(std::move(socket),
                          fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port)));
}

Result<RedirectListener::Pasted> RedirectListener::wait(Clock::time_point deadline,
                                                        std::string_view state, int pasteFd,
                                                        const std::function<PasteLine()>& onPaste) {
  auto ours = [&](const std::map<std::string, std::string>& parameters) {
    auto found = parameters.find("state");
    return found != parameters.end() && found->second == state;
  };
  while (Clock::now() < deadline) {
    pollfd ready[2] = {{socket_.get(), POLLIN, 0}, {pasteFd, POLLIN, 0}};
    // Without a paste descriptor the second entry is left out of the count. A timeout may be just
    // the one-minute cap, so the loop condition decides whether the time is really up.
    int polled = ::poll(ready, pasteFd >= 0 ? 2 : 1, millisecondsUntil(deadline));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("poll", errno));
    }
    if (polled == 0) continue;
    // Paste input goes first; a browser connection that arrived at the same moment stays queued
    // for the next round.
    if (pasteFd >= 0 && (ready[1].revents & (POLLIN | POLLHUP)) != 0) {
      PasteLine pasted = onPaste();
      if (pasted.parameters && ours(*pasted.parameters)) return std::move(pasted.parameters);
      // A descriptor at its end stays readable, so it is dropped to keep poll from returning at
      // once each time. The parameters are looked at first, so a last line still counts.
      if (pasted.ended) pasteFd = -1;
      continue;
    }
    if ((ready[0].revents & POLLIN) == 0) continue;
    UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    auto head = readHead(connection.get());
    if (!head) continue;
    // "GET /?code=...&state=... HTTP/1.1"
    std::string_view line = std::string_view(*head).substr(0, head->find("\r\n"));
    auto firstSpace = line.find(' ');
    auto lastSpace = line.rfind(' ');
    // Equal positions mean one space or none (both npos), hence no target between a method and a
    // version.
    std::string_view target = firstSpace == lastSpace
                                  ? std::string_view()
                                  : line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    auto parameters = queryParameters(target);
    // Browsers also ask for things like /favicon.ico on their own; without "code" or "error" such
    // a request must not end the wait.
    if (!target.starts_with("/") || target.starts_with("//") ||
        (!parameters.contains("code") && !parameters.contains("error"))) {
      answer(connection.get(), "404 Not Found", "Nothing here.");
      continue;
    }
    if (!ours(parameters)) {
      answer(connection.get(), "400 Bad Request",
             "This answer is not for the sign-in in progress.");
      continue;
    }
    // An "error" answer with the right state ends the wait too, and the caller has to tell it from
    // a "code".
    answer(connection.get(), "200 OK",
           parameters.contains("code") ? "Signed in to postwick. You can close this tab."
                                       : "The sign-in did not complete. See the terminal.");
    return Pasted(std::move(parameters));
  }
  // Running out of time is a successful Result holding nullopt, not an error.
  return Pasted();
}

}  // namespace postwick
