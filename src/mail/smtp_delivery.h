// One SMTP conversation that delivers one composed message: a connection of
// its own (openSmtpClient) on which the engine (smtp_pipeline.h)
// carries that one message, one command at a time.
#pragma once

#include <functional>

#include "base/error.h"
#include "config/config.h"
#include "mail/message_stream.h"
#include "mail/send_request.h"
#include "mail/smtp_client.h"

namespace postwick {

// The envelope recipients of `request`: the mailboxes of To, Cc, then Bcc,
// without display names, their domains in A-labels (mail/idna.h).
Result<std::vector<std::string>> envelopeRecipients(const SendRequest& request);

// The envelope sender, its domain in A-labels: with config.BounceAddress set
// and a tracking token, that address with the separator (BounceSeparator, "+"
// when empty) and the token after its local part (bounces+<token>@domain), so
// that a bounce comes back to an address naming its message; else
// request.From, else config.From. Error: a bounce address without "@".
Result<std::string> envelopeSender(const Config& config, const SendRequest& request);

// The envelope id that asks for delivery reports naming the message: the
// tracking token, unless config.Dsn is off ("": none).
std::string envelopeId(const Config& config, const SendRequest& request);

// The credentials of `config` for its Host, with the mechanism its AuthType
// names; no refresh.
PlainCredentials plainCredentials(const Config& config);

// Composes the message for a server that takes 8-bit text (true) or not.
using ComposeMessage = std::function<Result<MessageSource>(bool eightBitMime)>;

// Composes the message (for a server with 8BITMIME) before any connection,
// so that one that cannot be composed sends nothing; connects to
// config.Host:config.Port (implicit TLS when the port is 465, else STARTTLS
// when announced), authenticates with `credentials` (see openSmtpClient),
// composes again when the message holds 8-bit text and the server lacks
// 8BITMIME, sends the envelope (request.From or config.From;
// envelopeRecipients) and the message in lockstep, with DATA, and ends with
// QUIT unless the server closed the connection. Errors carry the
// step's prefix: "TLS connect to %s", "connecting to %s", "SMTP client",
// "STARTTLS", "auth", "from", "rcpt %s", "data", "write"; the server's verdict
// on the data, a refusal before MAIL (mail_parameters.h) and a failure to
// compose or read the message come back unprefixed. The connection is closed
// on every path.
Status doSMTP(const Config& config, const SendRequest& request, const ComposeMessage& compose,
              const PlainCredentials& credentials, const SmtpLimits& limits = {},
              const SendProgress& progress = {});

}  // namespace postwick
