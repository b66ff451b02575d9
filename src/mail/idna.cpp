/*
 * Turns the domain of a mailbox into its ASCII form through libidn2, passing ASCII input straight
 * back without calling the library.
 */
#include "mail/idna.h"

#include <idn2.h>

#include <memory>

#include <fmt/format.h>

namespace postwick {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<std::string> asciiDomain(std::string_view domain) {
  if (isAscii(domain)) return std::string(domain);
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(std::string(domain).c_str(), &converted,
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Owns the library's buffer before the result is checked, so both returns below free it.
  std::unique_ptr<char, decltype(&idn2_free)> owned(converted, idn2_free);
  if (rc != IDN2_OK) return fail(fmt::format("invalid domain {}: {}", domain, idn2_strerror(rc)));
  return std::string(converted);
}

Result<std::string> asciiMailbox(std::string_view mailbox) {
  // Searches from the end because a quoted local part may itself hold an "@"; the domain follows
  // the last one.
  const std::size_t at = mailbox.rfind('@');
  if (at == std::string_view::npos || mailbox.substr(at + 1).starts_with('[')) {
    return std::string(mailbox);
  }
  auto domain = asciiDomain(mailbox.substr(at + 1));
  if (!domain) return fail(domain.error());
  return std::string(mailbox.substr(0, at + 1)) + *domain;
}

}  // namespace postwick
