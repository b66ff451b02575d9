// UTF-8 decoding, by one rule for the whole program: a character is valid when
// it is the shortest form of a code point up to U+10FFFF that is not a
// surrogate. Anything else decodes as U+FFFD one byte long, so invalid input
// still advances and is kept byte for byte by callers that copy.
#pragma once

#include <cstddef>
#include <string_view>

namespace postwick {

struct Utf8Char {
  char32_t code = 0;
  std::size_t size = 0;  // bytes taken: 1 to 4; 0 only for empty input
  bool valid = false;
};

// The character at the start of `text`.
Utf8Char decodeUtf8(std::string_view text);

// The number of characters in `text`, an invalid byte counting as one.
std::size_t countUtf8(std::string_view text);

}  // namespace postwick
