#include "mail/wire_size.h"

#include <variant>

namespace postwick {
namespace {

// Counts what DotStuffer(false) makes of text, carrying its state across pieces.
struct LineEnds {
  std::uint64_t size = 0;
  bool atLineStart = true;
  bool lastWasCR = false;

  void text(std::string_view in) {
    size += in.size();
    for (char c : in) {
      if (c == '\n') {
        if (!lastWasCR) ++size;
        atLineStart = true;
        lastWasCR = false;
      } else {
        atLineStart = false;
        lastWasCR = c == '\r';
      }
    }
  }
  // Base64 lines joined by CR LF: no bare LF, and the last character is no CR.
  void file(std::uint64_t bytes) {
    if (bytes == 0) return;
    size += encodedAttachmentSize(bytes);
    atLineStart = false;
    lastWasCR = false;
  }
  std::uint64_t finish() const { return size + (lastWasCR ? 1 : atLineStart ? 0 : 2); }
};

}  // namespace

std::uint64_t wireSize(const MessageSource& message) {
  LineEnds ends;
  for (const MessagePiece& piece : message.pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      ends.text(*text);
    } else if (const auto* borrowed = std::get_if<std::string_view>(&piece)) {
      ends.text(*borrowed);
    } else {
      ends.file(std::get<OpenAttachment>(piece).size);
    }
  }
  return ends.finish();
}

}  // namespace postwick
