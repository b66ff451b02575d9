#include "send/send_road.h"

#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/send_addresses.h"
#include "send/smtp_secret.h"

namespace postwick {

std::expected<SendOutcome, SendFailure> prepareSend(const Environment& env,
                                                    RateLimiterSlot& limiter, Config config,
                                                    const SendInput& input) {
  // Nothing is counted or sent for a message that could not go where it should.
  if (input.To.empty()) return std::unexpected(SendFailure{SendStep::Addresses, "to is required"});
  if (Status checked = checkSendAddresses(config, input); !checked) {
    return std::unexpected(SendFailure{SendStep::Addresses, checked.error().message()});
  }
  if (!input.DryRun) {
    if (Status allowed = Allow(getRateLimiter(limiter, config), rateLimitKey(config)); !allowed) {
      return std::unexpected(SendFailure{SendStep::Admission, allowed.error().message()});
    }
  }
  // The limit is the configuration's, before the overrides (which do not touch it).
  const std::int64_t limit = attachmentLimit(input.MaxSize, config);
  if (!input.FromName.empty()) config.SenderName = input.FromName;
  if (!input.RelayHost.empty()) config.Host = input.RelayHost;

  Result<std::string> token = input.TrackingToken;
  if (token->empty()) token = generateTrackingToken(env.random);
  if (!token) return std::unexpected(SendFailure{SendStep::Token, token.error().message()});
  SendRequest request;
  request.Body = input.Body;
  request.HTML = input.HTML;
  applyMessageTracking(config, input, *token, request);

  if (input.CheckSizes) {
    std::vector<SizedFile> sized;
    for (const InputFile& file : input.Files) sized.push_back({file.Name, file.Size});
    const auto bodyBytes = static_cast<std::int64_t>(request.Body.size() + request.HTML.size());
    if (auto refused = checkSizes(sized, limit, input.FilesError, bodyBytes)) {
      return std::unexpected(*refused);
    }
  }
  if (input.StoreFiles) {
    auto stored = input.StoreFiles();
    if (!stored) {
      return std::unexpected(SendFailure{SendStep::Attachments, stored.error().message()});
    }
    request.Files = std::move(*stored);
  } else {
    for (const InputFile& file : input.Files) request.Files.push_back({file.Path, file.Name});
  }

  request.To = input.To;
  request.Cc = input.Cc;
  request.Bcc = input.Bcc;
  request.ReplyTo = input.ReplyTo;
  request.Subject = input.Subject;
  request.MaxSize = limit;
  request.From = resolveFromAddress(config, input.FromDomain);
  request.WebhookURL = input.WebhookURL;
  request.TrackingToken = *token;
  request.Batch = input.Batch;
  return SendOutcome{std::move(request), SentEntry{}, std::nullopt, std::move(config)};
}

std::expected<SendOutcome, SendFailure> runSend(const Environment& env, RateLimiterSlot& limiter,
                                                Config config, const SendInput& input,
                                                const SendEffects& effects) {
  auto prepared = prepareSend(env, limiter, std::move(config), input);
  if (!prepared || input.DryRun) return prepared;
  // The secret goes to this attempt's copy only, never into the outcome.
  Config settings = prepared->Settings;
  auto secret = effects.secret ? effects.secret(settings) : smtpSecret(env, settings);
  if (!secret) return std::unexpected(SendFailure{SendStep::SignIn, secret.error().message()});
  settings.Password = std::move(*secret);
  auto delivered = attemptSend(env, settings, prepared->Request, effects);
  if (!delivered) {
    return std::unexpected(SendFailure{SendStep::Delivery, delivered.error().message()});
  }
  prepared->Entry = std::move(delivered->Entry);
  prepared->RecordError = std::move(delivered->RecordError);
  return prepared;
}

std::string unrecordedWarning(const Error& recordError) {
  return "Warning: the message was sent but not recorded: " + recordError.message();
}

}  // namespace postwick
