#include "send/send_addresses.h"

#include "mail/address.h"

namespace postwick {

Status checkSendAddresses(const Config& config, const SendInput& input) {
  for (const auto* list : {&input.To, &input.Cc, &input.Bcc}) {
    if (Status checked = checkAddressList(*list); !checked) return checked;
  }
  if (Status checked = checkAddressList(splitAddressList(input.ReplyTo)); !checked) {
    return checked;
  }
  return checkMailbox(resolveFromAddress(config, input.FromDomain));
}

}  // namespace postwick
