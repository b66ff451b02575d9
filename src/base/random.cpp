/*
 * Fills a buffer from getrandom, in several calls if one gives too few bytes, then writes each
 * byte as two digits, high half first.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace postwick {

Result<std::string> randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0) {
      // An interrupting signal is no failure; the same remaining range is asked for again.
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("random source", errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char b : raw) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

}  // namespace postwick
