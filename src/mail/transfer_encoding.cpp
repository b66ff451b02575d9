#include "mail/transfer_encoding.h"

#include <fmt/format.h>

namespace postwick {
namespace {

constexpr std::size_t kMaxEncodedLine = 76;

}  // namespace

TransferEncoding chooseTransferEncoding(std::string_view text, bool eightBitMime) {
  bool eightBit = false;
  std::size_t line = 0;  // octets of the current line so far
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      line = 0;
      continue;
    }
    if (c == '\0') return TransferEncoding::QuotedPrintable;
    if (static_cast<unsigned char>(c) >= 0x80) eightBit = true;
    const bool endsLine = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (!endsLine && ++line > kMaxLineOctets) return TransferEncoding::QuotedPrintable;
  }
  if (!eightBit) return TransferEncoding::SevenBit;
  return eightBitMime ? TransferEncoding::EightBit : TransferEncoding::QuotedPrintable;
}

std::string_view transferEncodingName(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::SevenBit:
      break;
    case TransferEncoding::EightBit:
      return "8bit";
    case TransferEncoding::QuotedPrintable:
      return "quoted-printable";
  }
  return "";
}

std::string quotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t column = 0;
  // Puts one encoded unit (a character or =XX), breaking softly before it
  // when it would not fit: `room` keeps space for what must follow on the line.
  auto put = [&](std::string_view unit, std::size_t room) {
    if (column + unit.size() + room > kMaxEncodedLine) {
      out += "=\r\n";
      column = 0;
    }
    out += unit;
    column += unit.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n' ||
                          (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    const bool blank = c == ' ' || c == '\t';
    const bool literal = (c >= 33 && c <= 126 && c != '=') || (blank && !lineEnds);
    // The last unit of a line needs no room for a soft break after it.
    const std::size_t room = lineEnds ? 0 : 1;
    if (literal && !(c == '.' && column == 0)) {
      const char unit[] = {static_cast<char>(c), '\0'};
      put(std::string_view(unit, 1), room);
      if (c == '.' && column == 1) {
        // A soft break just put this dot at the start of a line: write it encoded.
        out.resize(out.size() - 1);
        out += "=2E";
        column = 3;
      }
    } else {
      put(fmt::format("={:02X}", c), room);
    }
  }
  return out;
}

}  // namespace postwick
