/*
 * Makes the short reason text kept for a recipient, in one pass that folds white space and counts
 * characters, not bytes.
 */
#include "bounces/classification.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "bounces/report_fields.h"

namespace postwick {

std::string bounceReason(std::string_view diagnostic) {
  constexpr std::size_t kMaxCharacters = 300;
  std::string_view text = withoutType(diagnostic);
  std::string folded;
  std::size_t characters = 0;
  bool blank = false;
  while (!text.empty() && characters < kMaxCharacters) {
    const Utf8Char next = decodeUtf8(text);
    // A decoded size of 0 still moves on one byte, so the loop ends.
    const std::size_t size = std::max<std::size_t>(next.size, 1);
    if (size == 1 && isAsciiSpace(text.front())) {
      blank = true;
    } else {
      // The blank waits for the next character, so leading and trailing runs add nothing.
      if (blank && !folded.empty()) {
        folded.push_back(' ');
        ++characters;
        if (characters == kMaxCharacters) break;
      }
      blank = false;
      folded.append(text.substr(0, size));
      ++characters;
    }
    text.remove_prefix(size);
  }
  return folded;
}

}  // namespace postwick
