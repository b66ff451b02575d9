// parseSize on any text: no crash or undefined behaviour (float casts
// included), and surrounding blanks change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string padded = " " + std::string(text) + "\t";
  if (postwick::parseSize(text) != postwick::parseSize(padded)) std::abort();
  return 0;
}
