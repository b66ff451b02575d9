// Randomness from the kernel's cryptographic source. There is no fallback: a
// failure to get random bytes is an error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace postwick {

// Lower-case hex of `bytes` random bytes (2 * bytes digits).
Result<std::string> randomHex(std::size_t bytes);

// Where code that must be reproducible in tests takes its random hex from.
using RandomHexSource = std::function<Result<std::string>(std::size_t bytes)>;

}  // namespace postwick
