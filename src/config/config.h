// The configuration record and its file, env.configFile
// (~/.config/postwick/config.json).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

// Field order is the key order of the file.
struct Config {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Password;
  std::string From;
  std::string SenderName;
  std::string AuthType;
  std::string APIKey;
  std::string FromDomain;
  std::string RelayHost;   // kept through load and save; sends take the override from elsewhere
  std::string WebhookURL;  // likewise
  int MaxSendsPerHour = 0;
  std::int64_t MaxAttachmentSize = 0;
  // A shell command whose first line of output is the SMTP secret; written to
  // the file only when set, so that files without it stay as they were.
  std::string PasswordCommand;
  // Written only when set. The base (scheme, host, optional path) of every
  // address a recipient follows: the pixel, unsubscribe and tracked links.
  std::string TrackingURL;
  // A mailbox offered beside the unsubscribe address in List-Unsubscribe.
  std::string UnsubscribeMailto;
  // Written only when not the default. How many hours back a batch looks for
  // its addresses in other batches' records before it sends; 0: not at all.
  int BatchGuardHours = 12;
  // Written only when set. The name EHLO gives in place of the machine's
  // fully qualified name.
  std::string HeloName;
  // Written only when not empty. The hosts besides Host that a request to the
  // service may name as its relay: they get the account's credentials.
  std::vector<std::string> RelayHosts;
  // Bounces (each written only when set): the envelope sender that carries
  // the token (bounces+<token>@domain) and its separator ("+" when empty), and
  // the mailbox the reports arrive in, read by `postwick bounces fetch` and
  // every BounceFetchMinutes by `serve`.
  std::string BounceAddress;
  std::string BounceSeparator;
  std::string BounceImapURL;
  std::string BounceImapUser;
  std::string BounceImapPassword;
  std::string BounceImapPasswordCommand;
  std::string BounceImapMoveTo;
  int BounceFetchMinutes = 0;
  // Written only when false: whether MAIL and RCPT ask for delivery reports
  // (RFC 3461) from a server that offers DSN.
  bool Dsn = true;
  // Days a message stays in the outbox before it fails; 0: 5. Written only when set.
  int QueueExpireDays = 0;

  bool operator==(const Config&) const = default;
};

// The managed relay's settings, built from the build settings. Returns a copy.
Config defaultConfig();

// The record in the file; a copy of defaultConfig() when the file cannot be
// read. A file that cannot be decoded is "invalid config: <cause>".
Result<Config> loadConfig(const Environment& env);

// For commands that change the stored record: like loadConfig, except that a
// file that exists but cannot be read is an error as well, so that it is never
// replaced by the defaults plus the change.
Result<Config> loadConfigToUpdate(const Environment& env);

// Writes the whole record (folders 0700, a new file 0600).
Status saveConfig(const Environment& env, const Config& config);

// The file's exact bytes for `config`, and the record for file bytes.
std::string encodeConfig(const Config& config);
Result<Config> decodeConfig(std::string_view text);

// The settings of what recipients reach (TrackingURL, UnsubscribeMailto), of
// the guard against a second batch mail (BatchGuardHours), of the outbox
// (QueueExpireDays) and of the bounces (the Bounce* keys and Dsn), which setup
// and use-defaults keep: copied from `from` into `into`, and whether `config`
// has any.
void keepRecipientSettings(const Config& from, Config& into);
bool hasRecipientSettings(const Config& config);

// True when a request to the service may send through `host` with this
// configuration's credentials: it is Host or one of RelayHosts, letter case
// aside.
bool relayHostAllowed(const Config& config, std::string_view host);

// The separator between the bounce address's local part and the token:
// BounceSeparator, or "+" when it is empty.
std::string bounceSeparator(const Config& config);

// The sender address for one send: From with everything after its first "@"
// replaced by the override domain, else by FromDomain; unchanged when neither is
// set or From has no "@".
std::string resolveFromAddress(const Config& config, std::string_view domainOverride);

}  // namespace postwick
