// Internationalised domain names on the wire: the ASCII form (IDNA 2008
// A-labels, RFC 5891) of a domain that is not ASCII, by libidn2.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace postwick {

// `domain` in A-labels ("exämple.de" -> "xn--exmple-cua.de", after UTS #46
// mapping, so letter case does not matter); an ASCII domain unchanged. Fails
// with "invalid domain %s: <reason>" for one IDNA 2008 refuses.
Result<std::string> asciiDomain(std::string_view domain);

// The mailbox with its domain as asciiDomain gives it; the local part, and a
// domain literal ("[192.0.2.1]"), unchanged. Precondition: a mailbox that
// parseAddress accepted.
Result<std::string> asciiMailbox(std::string_view mailbox);

}  // namespace postwick
