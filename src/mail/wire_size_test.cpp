#include "mail/wire_size.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "mail/smtp_client.h"

namespace postwick {
namespace {

// What actually goes out as BDAT content: the stream through DotStuffer(false).
std::string onTheWire(const MessageSource& message) {
  DotStuffer ends(false);
  std::string out;
  EXPECT_TRUE(streamMessage(message, [&](std::string_view bytes) -> Status {
    ends.transform(bytes, out);
    return {};
  }));
  ends.finish(out);
  return out;
}

TEST(WireSize, EqualsTheBytesTheLineEndsMake) {
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/file";
  testing::spit(path, std::string(1000, 'x'));
  // Bare LFs, CR LF, a lone CR, a CR at the end of one piece and LF at the
  // start of the next, no final line end, and the files around them.
  const std::vector<std::vector<std::string>> texts = {
      {},
      {""},
      {"a\nb\n"},
      {"a\r\nb"},
      {"a\r", "\nb\r"},
      {"lone\rcr\n\n"},
      {"head\r\n\r\n", "body without end"},
      {"head\r\n\r\n", "<file>", "\r\n--b--\r\n"},
      {"head\r\n", "<file>"},
      {"<file>", "tail\n"},
  };
  for (const auto& pieces : texts) {
    MessageSource message;
    for (const std::string& piece : pieces) {
      if (piece == "<file>") {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        message.pieces.emplace_back(OpenAttachment{path, std::move(fd), 1000});
      } else {
        message.pieces.emplace_back(std::string_view(piece));
      }
    }
    EXPECT_EQ(wireSize(message), onTheWire(message).size()) << ::testing::PrintToString(pieces);
  }
}

}  // namespace
}  // namespace postwick
