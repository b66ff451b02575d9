// The addresses of a send, checked before anything is counted or sent.
#pragma once

#include "base/error.h"
#include "config/config.h"
#include "send/send_road.h"

namespace postwick {

// Every item of To, Cc, Bcc and Reply-To (see mail/address.h), then the
// sender that `config` and input.fromDomain give, which must be a mailbox
// alone. The error is invalidAddress of the first bad one. An empty To is
// the caller's to refuse.
Status checkSendAddresses(const Config& config, const SendInput& input);

}  // namespace postwick
