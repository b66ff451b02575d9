// A test of the configured server without a mail: the opening steps of a
// send (connection, TLS, greeting and EHLO, sign-in), each with its outcome,
// then QUIT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "mail/connection.h"
#include "mail/mail_parameters.h"
#include "mail/smtp_client.h"

namespace postwick {

// One step: its name ("connection", "greeting", "tls", "certificate",
// "extensions", "sign_in"), whether it went well and a line for the user.
struct ProbeStep {
  std::string step;
  bool ok = false;
  std::string text;
};

// What EHLO announced, after STARTTLS where there was one.
struct ProbeOffer {
  ServerOffer server;  // as a send reads it
  bool pipelining = false;
  bool chunking = false;
  std::vector<std::string> authMechanisms;  // when server.auth
};

struct ServerProbe {
  std::vector<ProbeStep> steps;
  std::optional<TlsDetails> tls;  // none: no handshake was tried
  std::optional<ProbeOffer> offer;

  // Whether every step went well.
  bool ok() const;
};

// Runs the steps a send runs for `config` (implicit TLS on 465, else STARTTLS
// when offered), signing in with `credentials` unless their user and secret are
// both empty, or, when `secretProblem` is set, reporting that as the sign-in's
// failure. Stops at the first step that fails, except that the sign-in is
// reported after the extensions in any case. Never sends a mail.
ServerProbe probeServer(const Config& config, const PlainCredentials& credentials,
                        const SmtpLimits& limits, const std::optional<std::string>& secretProblem);

}  // namespace postwick
