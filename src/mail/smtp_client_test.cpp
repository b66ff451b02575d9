#include "mail/smtp_client.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

std::string stuff(std::initializer_list<std::string_view> chunks) {
  DotStuffer stuffer;
  std::string out;
  for (std::string_view chunk : chunks) stuffer.transform(chunk, out);
  stuffer.finish(out);
  return out;
}

TEST(DotStuffer, TransparencyAndLineEnds) {
  struct Case {
    std::initializer_list<std::string_view> chunks;
    std::string_view wire;
  };
  const Case cases[] = {
      {{"a\r\nb\r\n"}, "a\r\nb\r\n.\r\n"},
      {{"a\nb"}, "a\r\nb\r\n.\r\n"},
      {{".lead\n..two\r\n.\n"}, "..lead\r\n...two\r\n..\r\n.\r\n"},
      {{"mid.dot\r\n"}, "mid.dot\r\n.\r\n"},
      {{"x\r"}, "x\r\n.\r\n"},
      {{"bare\rcr"}, "bare\rcr\r\n.\r\n"},
      {{""}, ".\r\n"},
      // Chunk boundaries between CR and LF, and before a leading dot.
      {{"a\r", "\n.b"}, "a\r\n..b\r\n.\r\n"},
      {{"a\n", ".b", ".c\n"}, "a\r\n..b.c\r\n.\r\n"},
      {{"a", "\n", "\n"}, "a\r\n\r\n.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(stuff(c.chunks), c.wire) << *c.chunks.begin();
}

}  // namespace
}  // namespace postwick
