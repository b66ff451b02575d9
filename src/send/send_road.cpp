/*
 * Builds the request for one send from a front end's input and, unless it is a dry run, passes it
 * to the attempt that delivers and records it. prepareSend takes the configuration by value,
 * writes the overrides into that copy and moves it into the outcome, so runSend works with the
 * settings the request was built from. A step that fails returns a SendFailure naming it, and the
 * later steps do not run.
 */
#include "send/send_road.h"

#include "base/strings.h"
#include "mail/mail_parameters.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/send_addresses.h"
#include "send/shared_limit.h"
#include "send/smtp_secret.h"

namespace postwick {

std::expected<SendOutcome, SendFailure> prepareSend(const Environment& env,
                                                    RateLimiterSlot& limiter, Config config,
                                                    const SendInput& input) {
  // Nothing is counted or sent for a message that could not go where it should.
  if (input.to.empty()) {
    return std::unexpected(SendFailure{SendStep::Addresses, Error("to is required")});
  }
  if (Status checked = checkSendAddresses(config, input); !checked) {
    return std::unexpected(SendFailure{SendStep::Addresses, checked.error()});
  }
  if (!input.dryRun) {
    // The key is taken from the configuration as passed in, so this stays above the lines that
    // override its sender name and host.
    if (Status allowed = admitShared(env, getRateLimiter(limiter, config), rateLimitKey(config));
        !allowed) {
      return std::unexpected(SendFailure{SendStep::Admission, allowed.error()});
    }
  }
  // The limit is the configuration's, before the overrides (which do not touch it).
  const std::int64_t limit = attachmentLimit(input.maxSize, config);
  if (!input.fromName.empty()) config.SenderName = input.fromName;
  if (!input.relayHost.empty()) config.Host = input.relayHost;

  // A plain string makes a Result that holds a value, so the test below may dereference it; only
  // the draw that replaces an empty token can leave an error here.
  Result<std::string> token = input.trackingToken;
  if (token->empty()) token = generateTrackingToken(env.random);
  if (!token) return std::unexpected(SendFailure{SendStep::Token, token.error()});
  SendRequest request;
  request.Body = input.body;
  request.HTML = input.html;
  // Tracking can lengthen the texts, by the pixel for one, so it runs before the body bytes are
  // added up.
  applyMessageTracking(config, input, *token, request);

  if (input.checkSizes) {
    std::vector<SizedFile> sized;
    for (const InputFile& file : input.files) sized.push_back({file.name, file.size});
    const auto bodyBytes = static_cast<std::int64_t>(request.Body.size() + request.HTML.size());
    if (auto refused = checkSizes(sized, limit, input.filesError, bodyBytes)) {
      return std::unexpected(*refused);
    }
  }
  if (input.storeFiles) {
    auto stored = input.storeFiles();
    if (!stored) {
      return std::unexpected(SendFailure{SendStep::Attachments, stored.error()});
    }
    request.Files = std::move(*stored);
  } else {
    for (const InputFile& file : input.files)
      request.Files.push_back({file.path, file.name, file.size});
  }

  request.To = input.to;
  request.Cc = input.cc;
  request.Bcc = input.bcc;
  request.ReplyTo = input.replyTo;
  request.Subject = input.subject;
  request.MaxSize = limit;
  request.From = resolveFromAddress(config, input.fromDomain);
  request.WebhookURL = input.webhookURL;
  request.TrackingToken = *token;
  request.Batch = input.batch;
  return SendOutcome{std::move(request), SentEntry{}, std::nullopt, std::move(config)};
}

std::expected<SendOutcome, SendFailure> runSend(const Environment& env, RateLimiterSlot& limiter,
                                                Config config, const SendInput& input,
                                                const SendEffects& effects) {
  auto prepared = prepareSend(env, limiter, std::move(config), input);
  if (!prepared || input.dryRun) return prepared;
  // The secret goes to this attempt's copy only, never into the outcome.
  Config settings = prepared->settings;
  auto secret = effects.secret ? effects.secret(settings) : smtpSecret(env, settings);
  if (!secret) return std::unexpected(SendFailure{SendStep::SignIn, secret.error()});
  settings.Password = std::move(*secret);
  auto delivered = attemptSend(env, settings, prepared->request, effects);
  if (!delivered) {
    const SendStep step = isRefusal(delivered.error()) ? SendStep::Refused : SendStep::Delivery;
    return std::unexpected(SendFailure{step, delivered.error()});
  }
  prepared->entry = std::move(delivered->entry);
  // A failed append comes with a message already delivered, so it travels inside the outcome: a
  // caller that saw a failure might send the message again.
  prepared->recordError = std::move(delivered->recordError);
  return prepared;
}

bool hasNoContent(const SendInput& input) {
  // A failed attachment read counts as content: blank texts and no files, but filesError set, give
  // false, so that failure is not hidden behind an empty-message refusal.
  return trimSpace(input.body).empty() && trimSpace(input.html).empty() && input.files.empty() &&
         !input.filesError;
}

bool nothingToSend(std::string_view subject, const SendInput& input) {
  // A subject alone is enough: "Hi" with blank texts gives false.
  return trimSpace(subject).empty() && hasNoContent(input);
}

std::string unrecordedWarning(const Error& recordError) {
  return "Warning: the message was sent but not recorded: " + recordError.message();
}

}  // namespace postwick
