// Turns a SendRequest into one Internet message (RFC 5322 headers, MIME body)
// and delivers it.
#pragma once

#include <ctime>
#include <string>

#include "base/error.h"
#include "base/random.h"
#include "config/config.h"
#include "mail/send_request.h"
#include "mail/smtp_client.h"

namespace postwick {

// What a composition takes from outside, so that tests can fix every byte.
// Draws from `random`, in this order: 16 bytes for the Message-ID, 30 for the
// mixed boundary (when there are files), 30 for the alternative boundary
// (when there are both bodies).
struct ComposeEnv {
  std::time_t Now = 0;
  RandomHexSource Random;
};

// The whole message. Header lines: From, To, Subject, Date, Message-ID,
// MIME-Version, Content-Type. Fails, before reading anything, when a header
// value holds a line break or NUL; and with "stat %s: %w",
// "file %s (%s) exceeds max size %s" or "reading %s: %w" for an attachment.
// Attachments are Base64-encoded into the message as they are read, in
// chunks, so the peak memory stays near the finished message's size.
Result<std::string> composeMessage(const Config& config, const SendRequest& request,
                                   const ComposeEnv& env);

// The PLAIN credentials of `config` for its Host.
PlainCredentials plainCredentials(const Config& config);

// Composes with `env`'s time and random source, then delivers with doSMTP
// and returns its result unchanged. Nothing is sent when composing fails.
Status sendMail(const Config& config, const SendRequest& request, const ComposeEnv& env);

}  // namespace postwick
