// The address reader on any text: no crash or undefined behaviour; whatever it
// accepts puts no line break, control character or stray ">" into an SMTP
// command, and its header form reads back as the same mailbox.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/address.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// What may follow "RCPT TO:<": the mailbox and the closing ">" end the line,
// and blanks or ">" stand only inside a quoted local part.
bool safeInCommand(std::string_view mailbox) {
  const std::size_t at = mailbox.rfind('@');
  if (at == std::string_view::npos) return false;
  for (char c : mailbox) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  const std::string_view local = mailbox.substr(0, at);
  const std::string_view domain = mailbox.substr(at + 1);
  if (domain.find_first_of(" <>\"") != std::string_view::npos) return false;
  return local.find_first_of(" <>") == std::string_view::npos || local.starts_with('"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& item : splitAddressList(text)) {
    check(!item.empty());
    auto parsed = parseAddress(item);
    if (!parsed) continue;
    check(safeInCommand(parsed->mailbox));
    const std::string key = addressKey(item);
    check(addressKey(key) == key);
    auto header = headerAddresses({item}, false);
    check(header.has_value());
    const std::string& written = header->at(0);
    if (written.find('\r') != std::string::npos) continue;  // a long name, folded
    auto again = parseAddress(written);
    check(again.has_value() && again->mailbox == parsed->mailbox);
  }
  return 0;
}
