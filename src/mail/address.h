// Addresses for the message: the envelope's mailboxes and the header items.
// Parsing and comparing addresses is base/mailbox.h's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mailbox.h"

namespace postwick {

// The mailboxes of `items`, in order, for the envelope.
Result<std::vector<std::string>> envelopeMailboxes(const std::vector<std::string>& items);

// The items for a header line: a mailbox alone as given; a display form with
// its name encoded like other header text. With `asciiDomains` each mailbox's
// domain is in A-labels (mail/idna.h), for a message without SMTPUTF8.
Result<std::vector<std::string>> headerAddresses(const std::vector<std::string>& items,
                                                 bool asciiDomains);

// The right part of a Message-ID for mail from `sender`: its domain, or
// "localhost" when it has none ("me", "me@").
std::string messageIdDomain(std::string_view sender);

}  // namespace postwick
