// What the server's EHLO offers for a message, the checks that refuse a
// message before MAIL, and the parameters of MAIL FROM (RFC 1870 SIZE,
// RFC 6152 BODY=8BITMIME, RFC 6531 SMTPUTF8). Both SMTP engines use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "mail/smtp_client.h"

namespace postwick {

struct ServerOffer {
  bool eightBitMime = false;
  bool smtpUtf8 = false;
  bool auth = false;
  // SIZE's limit in octets; 0: none announced, or SIZE without a fixed limit.
  std::uint64_t sizeLimit = 0;
  bool size = false;  // SIZE announced: MAIL carries SIZE=
  bool dsn = false;   // RFC 3461 delivery status notifications
};

// The offer of the server `client` greeted.
ServerOffer serverOffer(const smtpClient& client);

// Why the client refused to send a message it could not send as it is. The
// error's code in refusalCategory; nothing of the message went out.
enum class Refusal { TooLarge = 1, NeedsSmtpUtf8, NoAuth };
const std::error_category& refusalCategory();
// Whether `error` is, or wraps, such a refusal.
bool isRefusal(const Error& error);
// The NoAuth refusal: "the server offers no sign-in (AUTH); leave the user
// name and password empty to send without one".
Error noSignInOffered();

// Fails, with a Refusal, when the server cannot take the message: `wireSize`
// over a non-zero SIZE limit ("the message is %s; the server takes at most
// %s"), or an address with a non-ASCII local part without SMTPUTF8 ("the
// server does not accept the non-ASCII address %s (no SMTPUTF8)").
Status checkBeforeMail(const ServerOffer& offer, std::uint64_t wireSize, std::string_view from,
                       const std::vector<std::string>& recipients);

// Whether `address` has a local part that is not ASCII, which only SMTPUTF8
// carries.
bool needsSmtpUtf8(std::string_view address);

// The parameters after MAIL FROM:<...>, each with its leading blank: SIZE=
// when SIZE is offered, BODY=8BITMIME when 8BITMIME is, SMTPUTF8 when an
// address of the envelope needs it (and it is offered), and with an
// `envelopeId` and DSN offered, RET=HDRS ENVID=<envelopeId> (a report returns
// the headers only, and names the message).
std::string mailParameters(const ServerOffer& offer, std::uint64_t wireSize, std::string_view from,
                           const std::vector<std::string>& recipients,
                           std::string_view envelopeId = {});

// The parameters after RCPT TO:<...>: with an `envelopeId` and DSN offered,
// " NOTIFY=FAILURE,DELAY"; else none.
std::string rcptParameters(const ServerOffer& offer, std::string_view envelopeId);

}  // namespace postwick
