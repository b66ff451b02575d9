// The aliases file (~/.config/postwick/aliases): local names such as root or
// ann mapped to addresses, for mail that programs on this machine address by
// user name. Lines are "name: address[, address]"; "default: address" takes
// every other local name; blank lines and lines starting with "#" are skipped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

struct Aliases {
  std::map<std::string, std::vector<std::string>, std::less<>> names;  // lower-case name
  std::vector<std::string> fallback;                                   // "default"
};

// The file's entries; a line without a colon, with an empty name or without
// an address fails with "line %d: ..." (an address is checked as mail/address.h
// reads one). A later line for the same name replaces the earlier one.
Result<Aliases> parseAliases(std::string_view text);

// Whether `item` (an address item, possibly "Name <mailbox>") names a local
// user: its mailbox has no "@".
bool isLocalName(std::string_view item);

// The addresses `item` stands for: itself when it is no local name; else the
// alias of its mailbox (letter case ignored), an alias's own local names
// resolved in turn, then "default". nullopt when no entry covers a local name.
// A display name of a single-address result is kept ("Admin <root>" gives
// "Admin <admin@x.org>").
std::optional<std::vector<std::string>> resolveAlias(const Aliases& aliases, std::string_view item);

}  // namespace postwick
