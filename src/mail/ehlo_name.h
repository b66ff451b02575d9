// The name the client gives in EHLO (RFC 5321 4.1.1.1): the machine's fully
// qualified domain name, which servers may check.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "config/config.h"

namespace postwick {

// `configured` when not empty; else `canonical` (the resolver's canonical
// name of the host name) when it holds a dot; else the domain of `sender`
// when it has one; else `canonical`, or "localhost" when that is empty.
std::string chooseEhloName(std::string_view configured, std::string_view canonical,
                           std::string_view sender);

// The resolver's canonical name of this machine's host name; the host name
// itself when it does not resolve by `deadline`, empty when there is none.
std::string canonicalHostName(std::chrono::steady_clock::time_point deadline);

// chooseEhloName with config.HeloName, canonicalHostName(deadline) (asked
// only when needed) and config.From.
std::string ehloName(const Config& config, std::chrono::steady_clock::time_point deadline);

}  // namespace postwick
