// The reader of finished messages (sendmail's standard input) on any bytes:
// no crash or undefined behaviour; what it accepts comes out with CR LF line
// ends only, no line over 998 octets, and reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/submitted_message.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool dotEnds : {true, false}) {
    auto message = readSubmittedMessage(text, dotEnds);
    if (!message) {
      check(message.error().longLine >= 1);
      continue;
    }
    const std::string bytes = messageBytes(*message);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        check(i > 0 && bytes[i - 1] == '\r');
        check(i - 1 - lineStart <= kMaxLineOctets);
        lineStart = i + 1;
      } else if (bytes[i] == '\r') {
        check(i + 1 < bytes.size() && bytes[i + 1] == '\n');
      }
    }
    auto again = readSubmittedMessage(bytes, false);
    check(again.has_value() && messageBytes(*again) == bytes);
    for (const std::string& value : fieldValues(*message, "To")) (void)headerRecipients(value);
    (void)plainTextPart(*message);
  }
  return 0;
}
