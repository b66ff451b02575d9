#include "mail/address.h"

#include "mail/header_encoding.h"
#include "mail/idna.h"

namespace postwick {

Result<std::vector<std::string>> envelopeMailboxes(const std::vector<std::string>& items) {
  std::vector<std::string> mailboxes;
  for (const std::string& item : items) {
    auto parsed = parseAddress(item);
    if (!parsed) return fail(parsed.error());
    mailboxes.push_back(std::move(parsed->mailbox));
  }
  return mailboxes;
}

Result<std::vector<std::string>> headerAddresses(const std::vector<std::string>& items,
                                                 bool asciiDomains) {
  std::vector<std::string> written;
  for (const std::string& item : items) {
    auto parsed = parseAddress(item);
    if (!parsed) return fail(parsed.error());
    if (asciiDomains) {
      auto ascii = asciiMailbox(parsed->mailbox);
      if (!ascii) return fail(ascii.error());
      parsed->mailbox = std::move(*ascii);
    }
    if (!parsed->angled) {
      written.push_back(parsed->mailbox);
    } else if (parsed->displayName.empty()) {
      written.push_back("<" + parsed->mailbox + ">");
    } else {
      written.push_back(encodeDisplayName(parsed->displayName) + " <" + parsed->mailbox + ">");
    }
  }
  return written;
}

std::string messageIdDomain(std::string_view sender) {
  std::size_t at = sender.rfind('@');
  if (at == std::string_view::npos || at + 1 == sender.size()) return "localhost";
  return std::string(sender.substr(at + 1));
}

}  // namespace postwick
