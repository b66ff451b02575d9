// The interactive setup wizard and its answer readers.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "cli/console.h"

namespace postwick {

// The custom-server branch of `setup`; returns the exit status.
int setupCustom(Console& console, const Environment& env);

// Reads one answer with the word reader into `value`; without an answer
// `value` keeps what it held.
void readLine(Console& console, std::string& value);

// Reads one answer into `value` as a decimal integer (optional sign, signed
// 32-bit range); without an answer `value` keeps what it held. An answer that
// is no such integer is an error naming the text and the fault, and leaves
// `value` unchanged.
Status readInt(Console& console, int& value);

// Parses text as readInt does.
Result<int> parseInt32(std::string_view text);

}  // namespace postwick
