// Turns a SendRequest into one Internet message (RFC 5322 headers, MIME body),
// ready to stream; delivery is smtp_delivery's.
#pragma once

#include <ctime>
#include <string>

#include "base/error.h"
#include "base/random.h"
#include "config/config.h"
#include "mail/media_types.h"
#include "mail/message_stream.h"
#include "mail/send_request.h"
#include "mail/smtp_client.h"

namespace postwick {

// What a composition takes from outside, so that tests can fix every byte.
// Draws from `random`, in this order: 16 bytes for the Message-ID (unless the
// request's tracking token is its left part), 30 for the mixed boundary (when
// there are files), 30 for the alternative boundary (when there are both
// bodies).
// Attachment types come from the media type table at mediaTypesPath.
// `eightBitMime`: the server takes 8-bit text (RFC 6152), so such text parts
// go as they are, marked 8bit; else they are quoted-printable.
struct ComposeEnv {
  std::time_t now = 0;
  RandomHexSource random;
  std::string mediaTypesPath = std::string(kSystemMediaTypes);
  bool eightBitMime = true;
};

// The message, ready to stream. Header lines: From, To, Cc and Reply-To (when
// given), Subject, Date, Message-ID (<token@sender's domain> for a request with
// a tracking token), X-Postwick-Token (with a token and bounce_address set),
// the request's Headers, MIME-Version, Content-Type; those with given values
// folded at 78 characters where they have room to fold. Each text part has the
// transfer encoding chooseTransferEncoding gives it, its
// Content-Transfer-Encoding after its Content-Type (none for 7bit); the
// message's eightBit tells whether one went as 8bit. Everything that can fail before
// the data is done here, before any byte is sent: a header value that holds a line break or NUL
// fails, so does a recipient that is no address (see mail/address.h; headers get its display form
// with the name encoded), and each attachment is opened and checked, failing with "stat %s: %w",
// "file %s (%s) exceeds max size %s" or "reading %s: %w" (a folder, a device or a pipe). The
// attachments' contents are read only when the message streams. The message borrows request.Body
// and request.HTML.
Result<MessageSource> prepareMessage(const Config& config, const SendRequest& request,
                                     const ComposeEnv& env);

// The whole message as one string: prepareMessage, then streamMessage.
Result<std::string> composeMessage(const Config& config, const SendRequest& request,
                                   const ComposeEnv& env);

}  // namespace postwick
