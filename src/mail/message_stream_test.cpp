/*
 * Streams messages built from text, borrowed text and real files through a sink, and compares the
 * result with an encoding made separately in memory. The helper that opens a file takes the
 * checked size from the test, so a test can state a size that differs from what the file holds and
 * so imitate a file that changed after its check.
 */
#include "mail/message_stream.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "mail/base64.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

// Varied bytes, so that misplaced input shows in the encoding.
std::string content(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  // 251 is prime and does not divide a line's 54 bytes, so the pattern repeats every 251 bytes and
  // lines next to each other differ.
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(i * 7919 % 251);
  return bytes;
}

// The attachment encoding, made independently of the stream: Base64 of the
// whole content cut into lines of 72.
std::string encodedLines(std::string_view bytes) {
  // Cutting afterwards matches encoding line by line, because 72 characters stand for exactly 54
  // bytes and 54 divides by 3, so padding can appear only at the very end.
  std::string encoded = base64(bytes), out;
  for (std::size_t at = 0; at < encoded.size(); at += 72) {
    if (at > 0) out += "\r\n";
    out += encoded.substr(at, 72);
  }
  return out;
}

OpenAttachment open(const std::string& path, std::size_t size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << path;
  return OpenAttachment{path, std::move(fd), size};
}

// The streamed bytes, checking that every chunk is within the buffer's size.
Result<std::string> collect(const MessageSource& message) {
  std::string out;
  Status streamed = streamMessage(message, [&out](std::string_view chunk) -> Status {
    EXPECT_GT(chunk.size(), 0u);
    EXPECT_LE(chunk.size(), kStreamChunk);
    out += chunk;
    return {};
  });
  if (!streamed) return fail(streamed.error());
  return out;
}

TEST(MessageStream, YieldsThePiecesInOrderThroughBoundedChunks) {
  ScratchDir dir;
  // Around a line, around one read of whole lines, and several chunks long.
  const std::size_t sizes[] = {0, 1, 53, 54, 55, 95'633, 95'634, 95'635, 3 * kStreamChunk + 17};
  // With the 8 bytes of the head already buffered, 131064 bytes of this text fill the first chunk,
  // the next 131072 go to the sink without a copy and 13 stay buffered.
  const std::string bigText(kStreamChunk * 2 + 5, 't');
  for (std::size_t size : sizes) {
    std::string bytes = content(size);
    spit(dir / "file", bytes);
    MessageSource message;
    message.pieces.emplace_back(std::string("head\r\n\r\n"));
    message.pieces.emplace_back(std::string_view(bigText));
    message.pieces.emplace_back(std::string("\r\n--b\r\n"));
    message.pieces.emplace_back(open(dir / "file", size));
    // The second copy follows directly, with no CR LF between the two encodings, since line ends
    // are written only within one attachment.
    message.pieces.emplace_back(open(dir / "file", size));
    message.pieces.emplace_back(std::string("\r\n--b--\r\n"));
    const std::string expected = "head\r\n\r\n" + bigText + "\r\n--b\r\n" + encodedLines(bytes) +
                                 encodedLines(bytes) + "\r\n--b--\r\n";
    auto streamed = collect(message);
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(*streamed, expected) << size;
    EXPECT_EQ(messageSize(message), expected.size()) << size;
    // Files are read by offset: a second pass gives the same bytes.
    EXPECT_EQ(collect(message).value_or(""), expected) << size;
  }
}

TEST(MessageStream, FileThatChangedSizeSinceItsCheck) {
  ScratchDir dir;
  const std::string path = dir / "file";
  struct Case {
    std::size_t checked, actual;
    std::string error;  // empty: streams what the file has
  };
  // In the last case four full reads take 382536 bytes, leaving 10680 allowed; the fifth finds
  // 10681 and fails.
  const Case cases[] = {
      {100, 60, ""},
      {3 * kStreamChunk, kStreamChunk, ""},
      {60, 61, "reading " + path + ": file grew while it was being read"},
      {3 * kStreamChunk, 3 * kStreamChunk + 1,
       "reading " + path + ": file grew while it was being read"},
  };
  for (const Case& c : cases) {
    std::string bytes = content(c.actual);
    spit(path, bytes);
    MessageSource message;
    message.pieces.emplace_back(open(path, c.checked));
    auto streamed = collect(message);
    if (c.error.empty()) {
      ASSERT_TRUE(streamed) << streamed.error().message();
      EXPECT_EQ(*streamed, encodedLines(bytes)) << c.actual;
    } else {
      ASSERT_FALSE(streamed) << c.actual;
      EXPECT_EQ(streamed.error().message(), c.error);
    }
  }
}

TEST(MessageStream, SinkErrorEndsTheStream) {
  ScratchDir dir;
  spit(dir / "file", content(4 * kStreamChunk));
  MessageSource message;
  message.pieces.emplace_back(std::string("head\r\n\r\n"));
  message.pieces.emplace_back(open(dir / "file", 4 * kStreamChunk));
  // The 8-byte head and the first 1771 lines (131052 bytes) fit in one chunk, so the sink is first
  // called when the next lines need room; its error must stop the stream there.
  int calls = 0;
  Status streamed = streamMessage(message, [&calls](std::string_view) -> Status {
    ++calls;
    return fail("peer gone");
  });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message(), "peer gone");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace postwick
