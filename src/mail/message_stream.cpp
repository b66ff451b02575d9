#include "mail/message_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "mail/base64.h"

namespace postwick {
namespace {

constexpr std::size_t kLineBytes = 54;  // 72 Base64 characters per line
constexpr std::size_t kLineSpace = 74;  // one encoded line and its CR LF
// Whole lines per read, so that their encoding fits in one chunk.
constexpr std::size_t kReadBytes = kLineBytes * (kStreamChunk / kLineSpace);

// Gathers the stream into full chunks for the sink, so that small pieces do
// not each cost a write.
class ChunkWriter {
 public:
  explicit ChunkWriter(const ByteSink& sink)
      : sink_(sink), buffer_(std::make_unique_for_overwrite<char[]>(kStreamChunk)) {}

  Status put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ == 0 && bytes.size() >= kStreamChunk) {  // a whole chunk goes without a copy
        if (auto sent = sink_(bytes.substr(0, kStreamChunk)); !sent) return sent;
        bytes.remove_prefix(kStreamChunk);
        continue;
      }
      std::size_t n = std::min(bytes.size(), kStreamChunk - used_);
      std::memcpy(buffer_.get() + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
      if (used_ == kStreamChunk) {
        if (auto sent = flush(); !sent) return sent;
      }
    }
    return {};
  }

  // Room for `n` (at most kStreamChunk) bytes, to be taken with commit.
  Result<char*> space(std::size_t n) {
    if (kStreamChunk - used_ < n) {
      if (auto sent = flush(); !sent) return fail(sent.error());
    }
    return buffer_.get() + used_;
  }
  void commit(std::size_t n) { used_ += n; }

  Status flush() {
    if (used_ == 0) return {};
    std::size_t n = std::exchange(used_, 0);
    return sink_(std::string_view(buffer_.get(), n));
  }

 private:
  const ByteSink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Writes the file's Base64 lines, reading it in chunks of whole lines. No
// more than the checked size is accepted: a file that grew since its check
// would break the size limits.
Status encodeFile(const OpenAttachment& file, ChunkWriter& out, char* input) {
  std::size_t left = file.size;
  off_t offset = 0;
  std::size_t held = 0;  // bytes read but not yet encoded (less than a line between reads)
  bool firstLine = true;
  auto emitLines = [&](std::size_t bytes) -> Status {
    if (bytes == 0) return {};
    std::size_t lines = (bytes + kLineBytes - 1) / kLineBytes;
    std::size_t size = base64Length(bytes) + 2 * (lines - (firstLine ? 1 : 0));
    auto room = out.space(size);
    if (!room) return fail(room.error());
    char* dst = *room;
    for (std::size_t at = 0; at < bytes; at += kLineBytes) {
      if (!firstLine) {
        *dst++ = '\r';
        *dst++ = '\n';
      }
      firstLine = false;
      dst = encodeBase64(dst, {input + at, std::min(kLineBytes, bytes - at)});
    }
    out.commit(size);
    return {};
  };
  for (;;) {
    ssize_t n = ::pread(file.fd.get(), input + held, kReadBytes - held, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("reading " + file.path, errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > left) {
      return fail("reading " + file.path + ": file grew while it was being read");
    }
    left -= static_cast<std::size_t>(n);
    offset += n;
    held += static_cast<std::size_t>(n);
    std::size_t whole = held - held % kLineBytes;
    if (auto sent = emitLines(whole); !sent) return sent;
    std::memmove(input, input + whole, held - whole);
    held -= whole;
  }
  return emitLines(held);
}

}  // namespace

std::size_t encodedAttachmentSize(std::size_t n) {
  if (n == 0) return 0;
  return base64Length(n) + 2 * ((n - 1) / kLineBytes);
}

Status streamMessage(const MessageSource& message, const ByteSink& sink) {
  ChunkWriter out(sink);
  std::unique_ptr<char[]> input;  // made at the first attachment
  for (const MessagePiece& piece : message.pieces) {
    Status done;
    if (const auto* text = std::get_if<std::string>(&piece)) {
      done = out.put(*text);
    } else if (const auto* borrowed = std::get_if<std::string_view>(&piece)) {
      done = out.put(*borrowed);
    } else {
      if (!input) input = std::make_unique_for_overwrite<char[]>(kReadBytes);
      done = encodeFile(std::get<OpenAttachment>(piece), out, input.get());
    }
    if (!done) return done;
  }
  return out.flush();
}

std::size_t messageSize(const MessageSource& message) {
  std::size_t size = 0;
  for (const MessagePiece& piece : message.pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      size += text->size();
    } else if (const auto* borrowed = std::get_if<std::string_view>(&piece)) {
      size += borrowed->size();
    } else {
      size += encodedAttachmentSize(std::get<OpenAttachment>(piece).size);
    }
  }
  return size;
}

}  // namespace postwick
