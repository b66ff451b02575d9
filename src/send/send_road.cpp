#include "send/send_road.h"

#include "records/tracking.h"
#include "send/message_tracking.h"

namespace postwick {

std::expected<SendOutcome, SendFailure> runSend(const Environment& env, RateLimiterSlot& limiter,
                                                Config config, const SendInput& input,
                                                const SendEffects& effects) {
  if (!input.DryRun) {
    if (Status allowed = Allow(getRateLimiter(limiter, config), rateLimitKey(config)); !allowed) {
      return std::unexpected(SendFailure{SendStep::Admission, allowed.error().message()});
    }
  }
  // The limit is the configuration's, before the overrides (which do not touch it).
  const std::int64_t limit = attachmentLimit(input.MaxSize, config);
  if (!input.FromName.empty()) config.SenderName = input.FromName;
  if (!input.RelayHost.empty()) config.Host = input.RelayHost;
  if (std::string password = env.variable("POSTWICK_SMTP_PASSWORD"); !password.empty()) {
    config.Password = std::move(password);
  }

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
  if (input.DryRun) {
    return SendOutcome{std::move(request), SentEntry{}, std::nullopt, std::move(config)};
  }
  auto delivered = attemptSend(env, config, request, effects);
  if (!delivered) {
    return std::unexpected(SendFailure{SendStep::Delivery, delivered.error().message()});
  }
  return SendOutcome{std::move(request), std::move(delivered->Entry),
                     std::move(delivered->RecordError), std::move(config)};
}

std::string unrecordedWarning(const Error& recordError) {
  return "Warning: the message was sent but not recorded: " + recordError.message();
}

}  // namespace postwick
