// A message made ready to send: its bytes as a list of pieces, with the
// attachments held as open files that are Base64-encoded only while the
// message is written out, through a buffer of fixed size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace postwick {

// The most bytes a sink receives at once.
constexpr std::size_t kStreamChunk = 128 * 1024;

// An attachment opened and checked before anything is sent. Its first Size
// bytes are sent as Base64 in lines of 72 characters joined by CR LF.
struct OpenAttachment {
  std::string path;  // for the error messages
  UniqueFd fd;
  std::size_t size = 0;  // as checked: reading more fails
};

// The bytes an attachment of `n` bytes takes once encoded: Base64 in lines
// of 72 characters joined by CR LF, with no line end after the last.
std::size_t encodedAttachmentSize(std::size_t n);

// Bytes made while preparing, bytes borrowed from the request (the bodies,
// which must outlive the message), or an attachment.
using MessagePiece = std::variant<std::string, std::string_view, OpenAttachment>;

struct MessageSource {
  std::vector<MessagePiece> pieces;
  bool eightBit = false;  // holds 8-bit text: only for a server with 8BITMIME
};

// Receives a message's bytes in order; an error ends the stream.
using ByteSink = std::function<Status(std::string_view)>;

// Told the bytes of the message sent so far and the message's size, after
// each chunk; may be empty.
using SendProgress = std::function<void(std::size_t sent, std::size_t total)>;

// Yields the message's bytes in order to `sink`, in chunks of at most
// kStreamChunk bytes. Files are read by offset, so a message streams the same
// bytes each time. A file that is shorter than checked gives what it has; one
// that is longer fails with "reading %s: file grew while it was being read",
// and read errors with "reading %s: %w". The sink's error comes back unchanged.
Status streamMessage(const MessageSource& message, const ByteSink& sink);

// The message's size when every file still has its checked size.
std::size_t messageSize(const MessageSource& message);

}  // namespace postwick
