// The bounce mailbox over IMAP (RFC 9051/3501), through libcurl: imaps:// is
// TLS from the start, imap:// must switch to TLS with STARTTLS or fails;
// certificates are verified against the system's roots (or SSL_CERT_FILE and
// SSL_CERT_DIR). Messages are read with BODY.PEEK[], so that reading changes
// no flag; only markSeen and move change the mailbox, and nothing deletes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

struct ImapLogin {
  std::string url;  // imaps://host[:port]/MAILBOX (INBOX when no mailbox is given)
  std::string user;
  std::string secret;  // the password, or the OAuth access token when `bearer`
  bool bearer = false;
};

class ImapMailbox {
 public:
  // Checks the address; connects on the first request. Error: an address that
  // is not imap:// or imaps:// with a host.
  static Result<ImapMailbox> open(const Environment& env, ImapLogin login);
  ImapMailbox(ImapMailbox&&) noexcept;
  ImapMailbox& operator=(ImapMailbox&&) noexcept;
  ~ImapMailbox();

  const std::string& mailbox() const { return mailbox_; }

  // The mailbox's UIDVALIDITY.
  Result<std::uint64_t> uidValidity();
  // The UIDs above `last`, in ascending order.
  Result<std::vector<std::uint64_t>> uidsAfter(std::uint64_t last);
  // The whole message with that UID, its flags untouched; nullopt when the
  // server's answer held no message, an error when it came cut short (either
  // way the next request starts a new connection, out of step as this one
  // may be).
  Result<std::optional<std::string>> fetch(std::uint64_t uid);
  Status markSeen(std::uint64_t uid);
  // Moves the message to `folder` (RFC 6851 MOVE).
  Status move(std::uint64_t uid, const std::string& folder);

 private:
  struct Handle;
  ImapMailbox(std::unique_ptr<Handle> handle, std::string base, std::string mailbox);

  // Runs one command against the mailbox (or against the server when
  // `selected` is false) and returns every line the server sent meanwhile.
  Result<std::string> command(const std::string& text, bool selected);

  std::unique_ptr<Handle> handle_;
  std::string base_;     // scheme://host:port/
  std::string mailbox_;  // decoded
};

// The IMAP quoted string for `text`.
std::string imapQuoted(const std::string& text);

// The message literal of a UID FETCH ... BODY[] answer in the server's lines;
// nullopt when the server sent none (the message is gone), an error when it
// came cut short.
Result<std::optional<std::string>> fetchedLiteral(const std::string& lines);

}  // namespace postwick
