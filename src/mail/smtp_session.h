// One SMTP connection that carries messages in turn: open it (connect, TLS,
// greeting, STARTTLS, AUTH), send one message, then the next, and close it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "mail/mail_parameters.h"
#include "mail/message_stream.h"
#include "mail/smtp_client.h"

namespace postwick {

// A recipient the server refused at RCPT, with its reply as the error.
struct RecipientRefusal {
  std::string recipient;
  Error error;  // "rcpt %s: <reply>"
};

// Whether `error` is a failure to sign in (the "auth" step of
// SmtpSession::open): refused credentials, or credentials that may not go.
bool isSignInFailure(const Error& error);

class SmtpSession {
 public:
  // Connects to config.Host:config.Port (implicit TLS when the port is 465,
  // else STARTTLS when announced) and authenticates with `credentials`,
  // unless their user name and secret are both empty. Errors carry the step's
  // prefix: "TLS connect to %s", "connecting to %s", "SMTP client",
  // "STARTTLS", "auth"; credentials for a server that offers no AUTH fail
  // with Refusal::NoAuth, unprefixed, after QUIT.
  static Result<SmtpSession> open(const Config& config, const PlainCredentials& credentials,
                                  const SmtpLimits& limits = {});
  // The same, giving the client at the point where transactions can begin.
  static Result<smtpClient> openClient(const Config& config, const PlainCredentials& credentials,
                                       const SmtpLimits& limits = {});

  // One mail transaction: MAIL FROM `from` (with SIZE, BODY, SMTPUTF8 and,
  // for an `envelopeId`, the DSN parameters as mailParameters gives them),
  // RCPT TO each of `recipients` in order (NOTIFY as rcptParameters gives it),
  // DATA with `message`. A message the server cannot take fails with
  // checkBeforeMail's refusal before MAIL. A transaction after one that failed starts
  // with RSET, so that what the failure left unfinished cannot spill into it.
  // Errors carry the step's prefix: "rset", "from", "rcpt %s", "data",
  // "write"; a read error of an attachment and the server's verdict on the
  // data come back unprefixed (see sendData).
  Status sendMessage(std::string_view from, const std::vector<std::string>& recipients,
                     const MessageSource& message, const SendProgress& progress = {},
                     std::string_view envelopeId = {});

  // The same, except that a recipient refused by a reply other than 421 is
  // added to `refused` and the transaction goes on with the others; only
  // when none is accepted does it fail, with the first refusal's error.
  Status sendMessageToAccepted(std::string_view from, const std::vector<std::string>& recipients,
                               const MessageSource& message, std::vector<RecipientRefusal>& refused,
                               const SendProgress& progress = {}, std::string_view envelopeId = {});

  // What the server offers for a message.
  ServerOffer offer() const { return serverOffer(client_); }

  // Ends the dialogue with QUIT and closes the connection.
  Status quit() { return client_.Quit(); }

  // Closes the connection without QUIT (also done when the session goes).
  void close() { client_.Close(); }

 private:
  explicit SmtpSession(smtpClient client) : client_(std::move(client)) {}
  // sendMessage, collecting refused recipients in `refused` when it is set.
  Status transaction(std::string_view from, const std::vector<std::string>& recipients,
                     const MessageSource& message, std::vector<RecipientRefusal>* refused,
                     const SendProgress& progress, std::string_view envelopeId);

  smtpClient client_;
  bool unfinished_ = false;  // the last transaction failed
};

}  // namespace postwick
