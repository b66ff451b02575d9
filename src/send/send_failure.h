// Why a send stopped, with the step that stopped it: each front end words the
// steps its own way (the command prefixes most of them, the endpoint none).
#pragma once

#include <string>

#include "base/error.h"

namespace postwick {

enum class SendStep {
  Addresses,    // no recipient, or an address that is no address
  Admission,    // the rate limit refused it
  Token,        // no tracking token could be drawn
  Attachments,  // the front end could not read or keep an attachment; its own text
  Size,         // an attachment or the whole message is too large
  SignIn,       // the SMTP secret could not be had (password_command, OAuth sign-in)
  Delivery,     // composing or the SMTP conversation failed (recorded in the log)
  Refused,      // the server cannot take the message as it is: nothing of it was sent (recorded)
};

struct SendFailure {
  SendStep step;
  Error error;  // with its causes, and the server's reply when there was one

  const std::string& message() const { return error.message(); }
};

}  // namespace postwick
