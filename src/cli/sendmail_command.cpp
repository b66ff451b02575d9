// `postwick sendmail`, also the program started as `sendmail`: one finished
// message from standard input, submitted as it is over the configured road.
// Callers are programs (cron, git, mail readers), so every message goes to
// standard error, nothing is asked, and the exit status follows sysexits.h.
// A failure that passes keeps the message in the outbox and counts as done.
#include <sysexits.h>

#include <fmt/format.h>

#include <iterator>
#include <set>

#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/kept_in_outbox.h"
#include "cli/sendmail_options.h"
#include "config/config.h"
#include "mail/address.h"
#include "mail/aliases.h"
#include "mail/header_encoding.h"
#include "mail/smtp_delivery.h"
#include "mail/submitted_message.h"
#include "records/tracking.h"
#include "send/outbox.h"
#include "send/outbox_flush.h"
#include "send/submission.h"

namespace postwick {
namespace {

// A failure of the command: its line (without "Error: ") and its status.
struct Stop {
  int status;
  std::string message;
};

std::string aliasesPath(const Environment& env) {
  return env.configDir + "/aliases";
}

std::expected<Aliases, Stop> loadAliases(const Environment& env) {
  const std::string path = aliasesPath(env);
  auto text = readFile(path);
  if (!text) {
    if (isNotFound(text.error())) return Aliases{};
    return std::unexpected(Stop{EX_NOPERM, text.error().message()});
  }
  auto aliases = parseAliases(*text);
  if (!aliases) return std::unexpected(Stop{EX_CONFIG, path + ": " + aliases.error().message()});
  return std::move(*aliases);
}

// The recipients `items` stand for, local names through the aliases; the
// first item that is no address fails with `invalidStatus`.
std::expected<std::vector<std::string>, Stop> resolveItems(const Aliases& aliases,
                                                           const std::vector<std::string>& items,
                                                           int invalidStatus) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    auto resolved = resolveAlias(aliases, item);
    if (!resolved) {
      return std::unexpected(
          Stop{EX_NOUSER,
               fmt::format("no address for {} (add one to ~/.config/postwick/aliases)", item)});
    }
    for (std::string& address : *resolved) {
      if (auto checked = parseAddress(address); !checked) {
        return std::unexpected(Stop{invalidStatus, checked.error().message()});
      }
      out.push_back(std::move(address));
    }
  }
  return out;
}

// The envelope recipients, each mailbox once, and those of them the record
// names: all but the blind copies.
struct Recipients {
  std::vector<std::string> all;
  std::vector<std::string> shown;
};

// The message's recipients: with -t those of the header (the Resent- fields
// when there are any, RFC 5322 3.6.6), then the arguments.
std::expected<Recipients, Stop> recipientsOf(const SubmittedMessage& message,
                                             const SendmailOptions& options,
                                             const Aliases& aliases) {
  std::vector<std::string> found;
  std::set<std::string> blind;
  if (options.fromHeaders) {
    const bool resent = hasField(message, "Resent-To") || hasField(message, "Resent-Cc") ||
                        hasField(message, "Resent-Bcc");
    for (std::string_view name : {"To", "Cc", "Bcc"}) {
      const std::string field = resent ? "Resent-" + std::string(name) : std::string(name);
      for (const std::string& value : fieldValues(message, field)) {
        auto items = resolveItems(aliases, headerRecipients(value), EX_DATAERR);
        if (!items) return std::unexpected(items.error());
        if (name == "Bcc") {
          for (const std::string& item : *items) blind.insert(addressKey(item));
        }
        found.insert(found.end(), items->begin(), items->end());
      }
    }
  }
  auto given = resolveItems(aliases, options.recipients, EX_USAGE);
  if (!given) return std::unexpected(given.error());
  found.insert(found.end(), given->begin(), given->end());
  Recipients recipients;
  std::set<std::string> seen;
  for (std::string& item : found) {
    const std::string key = addressKey(item);
    if (!seen.insert(key).second) continue;
    if (!blind.contains(key)) recipients.shown.push_back(item);
    recipients.all.push_back(std::move(item));
  }
  return recipients;
}

// Local names in To and Cc become their addresses; a field without one stays
// byte for byte, and so does one with a name no alias covers.
void rewriteLocalNames(SubmittedMessage& message, const Aliases& aliases) {
  auto rewrite = [&](const std::string& value) -> std::optional<std::string> {
    std::vector<std::string> items = headerRecipients(value);
    bool local = false;
    for (const std::string& item : items) local = local || isLocalName(item);
    if (!local || value.find(':') != std::string::npos) return std::nullopt;
    std::vector<std::string> out;
    for (const std::string& item : items) {
      auto resolved = resolveAlias(aliases, item);
      if (!resolved) return std::nullopt;
      out.insert(out.end(), resolved->begin(), resolved->end());
    }
    return join(out, ", ");
  };
  rewriteFields(message, "To", rewrite);
  rewriteFields(message, "Cc", rewrite);
}

// Adds the Date, Message-ID (its left part the token, on the domain of From)
// and From that the message lacks.
void addMissingFields(SubmittedMessage& message, const Config& config,
                      const SendmailOptions& options, const std::string& token, std::time_t now) {
  if (!hasField(message, "From")) {
    const std::string sender = resolveFromAddress(config, "");
    const std::string& name = options.fullName.empty() ? config.SenderName : options.fullName;
    addField(message, "From",
             name.empty() ? sender : fmt::format("{} <{}>", encodeDisplayName(name), sender));
  }
  if (!hasField(message, "Date")) addField(message, "Date", rfc5322Date(now));
  if (!hasField(message, "Message-ID")) {
    std::string mailbox = resolveFromAddress(config, "");
    std::vector<std::string> from = fieldValues(message, "From");
    std::vector<std::string> items =
        from.empty() ? std::vector<std::string>{} : headerRecipients(from.front());
    if (!items.empty()) {
      if (auto address = parseAddress(items.front())) mailbox = address->mailbox;
    }
    addField(message, "Message-ID", fmt::format("<{}@{}>", token, messageIdDomain(mailbox)));
  }
}

int exitStatusFor(FailureKind kind) {
  switch (kind) {
    case FailureKind::Temporary:
      return EX_TEMPFAIL;
    case FailureKind::RecipientsRefused:
      return EX_NOUSER;
    case FailureKind::Unusable:
      return EX_CONFIG;
    case FailureKind::Permanent:
      break;
  }
  return EX_UNAVAILABLE;
}

int stop(Console& console, const Stop& why) {
  console.err << "Error: " << why.message << "\n";
  return why.status;
}

// Keeps the message for a later attempt and tells so; 75, or 77 for a
// folder it may not write, when it cannot.
int keep(Console& console, const Environment& env, const OutboxEnvelope& envelope,
         const std::string& bytes, const std::string& error) {
  auto id = keepInOutboxAndTell(console.err, env, envelope, bytes, error);
  if (!id) {
    console.err << "Error: " << error << "\n";
    console.err << "Error: the message could not be kept in the outbox: " << id.error().message()
                << "\n";
    return id.error().has(std::errc::permission_denied) ? EX_NOPERM : EX_TEMPFAIL;
  }
  return 0;
}

int runSendmail(const SendmailOptions& options, Console& console, const Environment& env) {
  std::string input(std::istreambuf_iterator<char>(console.in), {});
  if (console.in.bad()) return stop(console, {EX_DATAERR, "the message could not be read"});
  auto read = readSubmittedMessage(input, options.dotEnds);
  if (!read) return stop(console, {EX_DATAERR, read.error().message()});
  SubmittedMessage message = std::move(*read);

  auto config = loadConfig(env);
  if (!config) {
    const int status = config.error().has(std::errc::permission_denied) ? EX_NOPERM : EX_CONFIG;
    return stop(console, {status, "Config error: " + config.error().message()});
  }
  auto aliases = loadAliases(env);
  if (!aliases) return stop(console, aliases.error());
  if (!options.sender.empty()) {
    if (Status checked = checkMailbox(options.sender); !checked) {
      return stop(console, {EX_USAGE, "-f: " + checked.error().message()});
    }
  }
  auto recipients = recipientsOf(message, options, *aliases);
  if (!recipients) return stop(console, recipients.error());
  if (recipients->all.empty()) return stop(console, {EX_USAGE, "no recipients"});

  auto token = generateTrackingToken(env.random);
  if (!token) return stop(console, {EX_TEMPFAIL, token.error().message()});
  const std::time_t now = env.now();
  removeFields(message, "Bcc");
  removeFields(message, "Resent-Bcc");
  rewriteLocalNames(message, *aliases);
  addMissingFields(message, *config, options, *token, now);

  // Without -f, the sender of `send`: the VERP address naming the token when
  // bounce_address is set, and the DSN request under the token.
  SendRequest request;
  request.From = resolveFromAddress(*config, "");
  request.TrackingToken = *token;
  auto from = options.sender.empty() ? envelopeSender(*config, request)
                                     : Result<std::string>(options.sender);
  if (!from) return stop(console, {EX_CONFIG, "Config error: " + from.error().message()});

  std::vector<std::string> subject = fieldValues(message, "Subject");
  Submission submission;
  submission.from = std::move(*from);
  submission.to = recipients->all;
  submission.message = messageBytes(message);
  submission.subject = subject.empty() ? "" : subject.front();
  submission.body = plainTextPart(message);
  submission.token = *token;
  submission.source = "sendmail";
  submission.recordTo = recipients->shown;
  submission.envelopeId = envelopeId(*config, request);
  const OutboxEnvelope envelope{submission.from,
                                submission.to,
                                submission.subject,
                                submission.body,
                                submission.token,
                                submission.source,
                                static_cast<std::int64_t>(now),
                                submission.recordTo,
                                {},
                                submission.envelopeId};

  // The hourly limit is every process's (send/shared_limit.h).
  RateLimiterSlot limiter;
  auto sent =
      submitMessage(env, limiter, *config, submission, Keeping::Temporary, smtpSubmitDelivery(env));
  if (!sent) {
    if (sent.error().kind == FailureKind::Temporary) {
      return keep(console, env, envelope, submission.message, sent.error().message);
    }
    for (const RecipientRefusal& refusal : sent.error().refused) {
      console.err << "Error: " << refusal.error.message() << "\n";
    }
    if (sent.error().refused.empty()) console.err << "Error: " << sent.error().message << "\n";
    return exitStatusFor(sent.error().kind);
  }
  for (const RecipientRefusal& refusal : sent->refused) {
    console.err << "Warning: not delivered to " << refusal.recipient << ": "
                << refusal.error.message() << "\n";
  }
  auto deferred = keepDeferredRecipients(env, envelope, submission.message, sent->refused);
  if (!deferred) {
    console.err << "Error: the message could not be kept in the outbox: "
                << deferred.error().message() << "\n";
    return EX_TEMPFAIL;
  }
  if (*deferred) {
    console.err << fmt::format("queued: {} for the recipients refused for now\n", **deferred);
  }
  if (sent->recordError) {
    console.err << "Warning: the message was sent but not recorded: "
                << sent->recordError->message() << "\n";
  }
  return 0;
}

}  // namespace

int cmdSendmail(const Args& args, Console& console, const Environment& env) {
  auto options = parseSendmailOptions(args);
  if (!options) {
    console.err << "Error: " << options.error().message() << "\n" << kSendmailUsage << "\n";
    return EX_USAGE;
  }
  return runSendmail(*options, console, env);
}

}  // namespace postwick
