// The size of a message as it goes on the wire: what RFC 1870's SIZE
// parameter declares and what BDAT chunks carry.
#pragma once

#include <cstdint>

#include "mail/message_stream.h"

namespace postwick {

// The octets of `message` once every bare LF became CR LF and a last line
// without an end got one (DotStuffer's line ends, without its dot-stuffing or
// final dot), with every file at its checked size. Reads no file.
std::uint64_t wireSize(const MessageSource& message);

}  // namespace postwick
