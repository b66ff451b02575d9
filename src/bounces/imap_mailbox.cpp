/*
 * Speaks IMAP through one libcurl handle. open checks the address and sets the handle up without
 * connecting; each later call builds a command line, which `command` sends, and then picks the
 * answer out of the lines the server returned. Those lines gather in the Handle, which is cleared
 * before each command. A failed command, or a fetch that brings no whole message, makes the next
 * command open a new connection.
 */
#include "bounces/imap_mailbox.h"

#include <charconv>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/curl_setup.h"
#include "base/strings.h"

namespace postwick {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl allocates the text, so it is copied and given back with curl_free. A part the URL does
// not have comes back as "".
std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The server's lines arrive as libcurl's "headers": the literal of a custom
// FETCH comes only that way.
size_t keepLines(char* data, size_t size, size_t count, void* target) {
  // Must return the full byte count; libcurl takes any other number as a failed write.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Without a callback of its own, libcurl would write the body to standard output.
size_t dropBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The match is exact in letter case. Trimming also removes the "\r" that ends a server line.
std::string lineStartingWith(const std::string& lines, std::string_view start) {
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string_view line(lines.data() + at, end - at);
    if (line.starts_with(start)) return std::string(trimSpace(line));
    at = end + 1;
  }
  return {};
}

// Reads the leading digits and ignores what follows, so "17)" gives 17. Text without a leading
// digit, or a number beyond 64 bits, gives nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// Lives on the heap because libcurl keeps pointers to `lines` and `error`: moving an ImapMailbox
// must not change their addresses.
struct ImapMailbox::Handle {
  struct Deleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  std::unique_ptr<CURL, Deleter> curl;
  std::string lines;
  char error[CURL_ERROR_SIZE] = {};
  // Asks the next command for a new connection; `command` clears it once it has been used.
  bool freshConnection = false;
};

ImapMailbox::ImapMailbox(std::unique_ptr<Handle> handle, std::string base, std::string mailbox)
    : handle_(std::move(handle)), base_(std::move(base)), mailbox_(std::move(mailbox)) {}
// Defaulted here, where Handle is a complete type, as its unique_ptr needs for deletion.
ImapMailbox::ImapMailbox(ImapMailbox&&) noexcept = default;
ImapMailbox& ImapMailbox::operator=(ImapMailbox&&) noexcept = default;
ImapMailbox::~ImapMailbox() = default;

Result<ImapMailbox> ImapMailbox::open(const Environment& env, ImapLogin login) {
  initCurlOnce();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, login.url.c_str(), 0) != CURLUE_OK) {
    return fail(fmt::format("bounce_imap_url is not an address: {}", login.url));
  }
  const std::string scheme = asciiLower(urlPart(url.get(), CURLUPART_SCHEME));
  const std::string host = urlPart(url.get(), CURLUPART_HOST);
  if ((scheme != "imap" && scheme != "imaps") || host.empty()) {
    return fail(fmt::format(
        "bounce_imap_url must be imaps://HOST/MAILBOX or imap://HOST/MAILBOX: {}", login.url));
  }
  std::string port = urlPart(url.get(), CURLUPART_PORT);
  if (port.empty()) port = scheme == "imaps" ? "993" : "143";
  // Decoded here because `command` escapes the name again for its URL, while STATUS needs it
  // plain.
  std::string path = urlPart(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
  while (path.starts_with('/')) path.erase(0, 1);
  while (path.ends_with('/')) path.pop_back();
  std::string mailbox = path.empty() ? "INBOX" : path;
  std::string base = fmt::format("{}://{}:{}/", scheme, host, port);

  auto handle = std::make_unique<Handle>();
  handle->curl.reset(curl_easy_init());
  if (!handle->curl) return fail("cannot set up the IMAP client");
  CURL* h = handle->curl.get();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // the service's threads fetch too
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 300L);
  // imap:// goes on only over TLS (STARTTLS), never in the clear.
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  trustEnvironmentRoots(env, h);
  // libcurl copies these strings, so `login` may end with this function. It does not copy the
  // targets set for lines and errors, which is why those are in the Handle.
  curl_easy_setopt(h, CURLOPT_USERNAME, login.user.c_str());
  if (login.bearer) {
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, login.secret.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_PASSWORD, login.secret.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepLines);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &handle->lines);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropBody);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle->error);
  return ImapMailbox(std::move(handle), std::move(base), std::move(mailbox));
}

// With `selected`, the mailbox is part of the URL and libcurl selects it before sending the text.
// Without it the command runs outside any mailbox.
Result<std::string> ImapMailbox::command(const std::string& text, bool selected) {
  CURL* h = handle_->curl.get();
  std::string url = base_;
  if (selected) {
    // Escaping turns a "/" within the name into "%2F", so a nested mailbox stays one path segment.
    char* escaped = curl_easy_escape(h, mailbox_.c_str(), static_cast<int>(mailbox_.size()));
    if (escaped == nullptr) return fail("cannot set up the IMAP client");
    url += escaped;
    curl_free(escaped);
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, text.c_str());
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, handle_->freshConnection ? 1L : 0L);
  handle_->freshConnection = false;
  handle_->lines.clear();
  handle_->error[0] = '\0';
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The connection's state is unknown after a failure: start anew.
    handle_->freshConnection = true;
    std::string_view cause = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(rc);
    // Names the command without its arguments. The search starts at 4 to step over the blank in
    // "UID ", so "UID SEARCH UID 41:*" gives "UID SEARCH" and a STATUS command gives "STATUS".
    return fail(fmt::format("{}: {}", text.substr(0, text.find(' ', 4)), cause));
  }
  return std::move(handle_->lines);
}

Result<std::uint64_t> ImapMailbox::uidValidity() {
  auto lines = command("STATUS " + imapQuoted(mailbox_) + " (UIDVALIDITY)", false);
  if (!lines) return fail(lines.error());
  const std::string status = lineStartingWith(*lines, "* STATUS ");
  const auto at = status.find("UIDVALIDITY ");
  if (at == std::string::npos) return fail("the server named no UIDVALIDITY for " + mailbox_);
  // "UIDVALIDITY " has 12 characters, and number stops at the bracket behind the value.
  auto value = number(std::string_view(status).substr(at + 12));
  if (!value) return fail("the server named no UIDVALIDITY for " + mailbox_);
  return *value;
}

Result<std::vector<std::uint64_t>> ImapMailbox::uidsAfter(std::uint64_t last) {
  auto lines = command(fmt::format("UID SEARCH UID {}:*", last + 1), true);
  if (!lines) return fail(lines.error());
  std::vector<std::uint64_t> uids;
  // "n:*" takes in the highest UID even when it is below n.
  for (const std::string& word : split(lineStartingWith(*lines, "* SEARCH"), ' ')) {
    // With `last` at 40 and no newer mail, "41:*" still returns 40, which is dropped here. The
    // words "*" and "SEARCH" are no numbers and fall out too.
    if (auto uid = number(word); uid && *uid > last) uids.push_back(*uid);
  }
  // fetchBounces keeps the last UID it handled as its progress, so a lower one coming later would
  // set that back.
  std::sort(uids.begin(), uids.end());
  return uids;
}

// Finds the announced literal and cuts it out by its byte count, since the message has line breaks
// of its own. It returns nothing when no literal is there and an error when fewer bytes came than
// announced.
Result<std::optional<std::string>> fetchedLiteral(const std::string& lines) {
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) break;
    std::string_view line(lines.data() + at, end + 1 - at);
    at = end + 1;
    if (!line.starts_with("* ") || line.find(" FETCH (") == std::string_view::npos) continue;
    const auto body = line.find("BODY[] {");
    if (body == std::string_view::npos) continue;
    // "BODY[] {" has 8 characters, so the size starts right behind it. After "BODY[] {5}" and the
    // line break, the next 5 bytes are the message.
    auto size = number(line.substr(body + 8));
    if (!size) break;
    if (lines.size() - at < *size) return fail("the message came cut short");
    return lines.substr(at, *size);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> ImapMailbox::fetch(std::uint64_t uid) {
  // PEEK leaves the \Seen flag alone; setting it is left to markSeen.
  auto lines = command(fmt::format("UID FETCH {} BODY.PEEK[]", uid), true);
  if (!lines) return fail(lines.error());
  auto message = fetchedLiteral(*lines);
  // After an answer without a whole message, the next command does not rely on what this
  // connection still holds.
  if (!message || !*message) handle_->freshConnection = true;
  if (!message) return fail(message.error().wrap(fmt::format("UID FETCH {}", uid)));
  return message;
}

Status ImapMailbox::markSeen(std::uint64_t uid) {
  // SILENT asks the server not to send the changed flags back.
  auto lines = command(fmt::format("UID STORE {} +FLAGS.SILENT (\\Seen)", uid), true);
  if (!lines) return fail(lines.error());
  return {};
}

Status ImapMailbox::move(std::uint64_t uid, const std::string& folder) {
  // MOVE is an extension of IMAP; where the server refuses it, the command fails and the caller
  // gets the error.
  auto lines = command(fmt::format("UID MOVE {} {}", uid, imapQuoted(folder)), true);
  if (!lines) return fail(lines.error());
  return {};
}

// Makes an IMAP quoted string, with a backslash in front of each quote and backslash: a"b becomes
// "a\"b".
std::string imapQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace postwick
