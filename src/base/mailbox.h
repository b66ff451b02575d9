// E-mail addresses as the user gives them: lists split at commas, each item
// checked before anything is sent, and the one notion of when two name the
// same mailbox. An item is an RFC 5321 mailbox (dot-atom
// or quoted local part; a domain of labels or an address literal; UTF-8 as
// RFC 6531 allows) or a display form "Name <mailbox>". The envelope gets the
// mailbox alone, headers the item with its name encoded where needed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

struct Address {
  std::string mailbox;      // as given, without angle brackets
  std::string displayName;  // unquoted and unescaped; empty: none
  bool angled = false;      // written as "Name <mailbox>" or "<mailbox>"
};

// Splits at commas outside double quotes and angle brackets, so
// "\"Doe, Ann\" <ann@example.com>" is one item; trims each item of ASCII white
// space and drops empty ones.
std::vector<std::string> splitAddressList(std::string_view text);

// Reads one item (already trimmed). Fails with invalidAddress(item).
Result<Address> parseAddress(std::string_view item);

// Fails with invalidAddress(text) unless `text` is a mailbox alone.
Status checkMailbox(std::string_view text);

// The first item that parseAddress refuses, as its error.
Status checkAddressList(const std::vector<std::string>& items);

// "invalid address \"...\"", control characters, quotes and backslashes
// shown as escapes.
std::string invalidAddress(std::string_view item);

// The mailbox of `item` as given; for text that is no address, what stands in
// its angle brackets, else the text, without surrounding blanks.
std::string mailboxOf(std::string_view item);

// The mailbox with ASCII letter case folded in the local part and the domain,
// and a needlessly quoted local part unquoted: equal keys, same mailbox. Text
// that is no address keys as its case-folded mailboxOf.
std::string addressKey(std::string_view item);

// Whether two items name the same mailbox: their keys are equal.
bool sameMailbox(std::string_view a, std::string_view b);

}  // namespace postwick
