// `postwick check` and the test setup runs before it saves: the probe of a
// configuration's server with its secret, and its report.
#pragma once

#include <ostream>
#include <string>

#include "base/environment.h"
#include "config/config.h"
#include "mail/server_probe.h"

namespace postwick {

// Probes `config`'s server, signing in with the secret a send would use
// (password, password_command or the OAuth token, refreshed when due).
ServerProbe checkServer(const Environment& env, const Config& config);

// One line per step: "✓ " or "❌ " and its text.
void printProbe(std::ostream& out, const ServerProbe& probe);

// The probe as one JSON object: host, port, ok, steps, tls and offer.
std::string probeJson(const Config& config, const ServerProbe& probe);

}  // namespace postwick
