// How a text part travels: as it is (7bit, or 8bit to a server that takes
// 8BITMIME), or quoted-printable (RFC 2045 6.7) when it cannot.
#pragma once

#include <string>
#include <string_view>

namespace postwick {

enum class TransferEncoding { SevenBit, EightBit, QuotedPrintable };

// The longest line SMTP carries, CR LF excluded (RFC 5321 4.5.3.1.6).
inline constexpr std::size_t kMaxLineOctets = 998;

// SevenBit for ASCII text whose lines (split at LF, a CR before it not
// counted) hold at most kMaxLineOctets octets; EightBit for other such text
// when `eightBitMime`; QuotedPrintable for everything else (longer lines, NUL,
// 8-bit text to a server without 8BITMIME).
TransferEncoding chooseTransferEncoding(std::string_view text, bool eightBitMime);

// The Content-Transfer-Encoding value; empty for SevenBit, the default that
// needs no header.
std::string_view transferEncodingName(TransferEncoding encoding);

// `text` quoted-printable: every LF (or CR LF) a CR LF line break, lines of at
// most 76 characters with soft breaks ("=" at the end), "=", controls, 8-bit
// octets, white space before a line break and a dot that would start a line
// written as =XX. Decodes back to `text` with its line breaks made CR LF.
std::string quotedPrintable(std::string_view text);

}  // namespace postwick
