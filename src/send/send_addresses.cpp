/*
 * Checks a send's recipients list by list, then Reply-To split into its items, then the resolved
 * sender, stopping at the first failure.
 */
#include "send/send_addresses.h"

#include "mail/address.h"

namespace postwick {

Status checkSendAddresses(const Config& config, const SendInput& input) {
  for (const auto* list : {&input.to, &input.cc, &input.bcc}) {
    if (Status checked = checkAddressList(*list); !checked) return checked;
  }
  if (Status checked = checkAddressList(splitAddressList(input.replyTo)); !checked) {
    return checked;
  }
  return checkMailbox(resolveFromAddress(config, input.fromDomain));
}

}  // namespace postwick
