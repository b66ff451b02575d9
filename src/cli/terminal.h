// Readers for interactive answers on standard input.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console.h"

namespace postwick {

// The longest line readLimitedLine takes, in bytes (without the line end).
inline constexpr std::size_t kMaxLineBytes = 65535;

// The word reader: reads one line, skips leading white space and gives the
// first run of non-white-space; the rest of the line is discarded. An empty
// line, a line of blanks or the end of input gives no answer.
std::optional<std::string> readWord(std::istream& in);

// One whole line without its line end (the LF and a CR just before it). At the
// end of input it gives the text read so far, or no answer when there is none.
// An empty line is an answer: the empty text.
std::optional<std::string> readWholeLine(std::istream& in);

// A whole line as readWholeLine reads it, but an empty line and a line longer
// than kMaxLineBytes (whose bytes are discarded) also give no answer.
std::optional<std::string> readLimitedLine(std::istream& in);

// Prints `prompt` and reads a whole line with echo turned off while the
// console's input is a terminal, so that a secret is not shown. Echo goes off
// before the prompt appears, so an answer typed at once is hidden too; it is
// restored before returning, and a line end is printed in place of the one the
// user's Enter did not echo. SIGINT, SIGTERM or SIGHUP during the read restore
// the terminal too, then end the process by the same signal (one the process
// ignores stays ignored). Input that is no terminal is read as readWholeLine
// reads it.
std::optional<std::string> readSecretLine(Console& console, std::string_view prompt);

}  // namespace postwick
