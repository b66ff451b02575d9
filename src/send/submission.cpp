/*
 * Sends a finished message through runSend by giving it callbacks of its own for delivery,
 * refusals and the record. The deliver callback leaves its error, the refused recipients and their
 * total in locals of submitMessage; the other callbacks and the final result read them to decide
 * what kind of failure it was and whether the caller keeps the message. smtpSubmitDelivery
 * supplies the real delivery, one SMTP session for each message.
 */
#include "send/submission.h"

#include "base/strings.h"
#include "mail/address.h"
#include "mail/connection.h"
#include "mail/idna.h"
#include "mail/mail_parameters.h"
#include "mail/message_stream.h"
#include "mail/smtp_session.h"
#include "send/send_road.h"
#include "send/smtp_secret.h"

namespace postwick {
namespace {

// Covers failures at steps other than Delivery and Refused, whose kind comes from the delivery
// error instead.
FailureKind stepKind(SendStep step) {
  switch (step) {
    case SendStep::Admission:
    case SendStep::Token:
      return FailureKind::Temporary;
    case SendStep::Addresses:
    case SendStep::SignIn:
      return FailureKind::Unusable;
    default:
      return FailureKind::Permanent;
  }
}

}  // namespace

bool isTemporaryReply(const Error& error) {
  const int code = smtpReplyCode(error);
  return code >= 400 && code < 500;
}

// The order matters: a server reply decides first, then the client's own refusals, then
// certificate and unsupported or forbidden operations. What is left counts as a broken connection,
// so an error of an unknown sort is Temporary and may be tried again.
FailureKind deliveryFailureKind(const Error& error) {
  if (isTemporaryReply(error)) return FailureKind::Temporary;
  if (smtpReplyCode(error) != 0)
    return FailureKind::Permanent;  // a 5xx, or a reply that makes no sense here
  // The client's own refusals: the message cannot go to this server as it
  // is, or the configuration's credentials find no AUTH there.
  if (isRefusal(error)) {
    // The category is compared too, since an error value means something only within its category.
    const bool noAuth = error.code().category() == refusalCategory() &&
                        error.code().value() == static_cast<int>(Refusal::NoAuth);
    return noAuth ? FailureKind::Unusable : FailureKind::Permanent;
  }
  if (isCertificateFailure(error) || error.has(std::errc::operation_not_permitted) ||
      error.has(std::errc::operation_not_supported)) {
    return FailureKind::Permanent;
  }
  // The connection failed, or broke off: another attempt may get through.
  return FailureKind::Temporary;
}

SubmitDelivery smtpSubmitDelivery(const Environment& env) {
  // Keeps a reference to env, which must outlive the returned function.
  return [&env](const Config& config, const std::string& from,
                const std::vector<std::string>& recipients, const std::string& envelopeId,
                const std::string& message, std::vector<RecipientRefusal>& refused) -> Status {
    auto client = openSmtpClient(config, smtpCredentials(env, config), sendLimits(env));
    if (!client) return fail(client.error());
    MessageSource source;
    // The piece is made from a view of the caller's message, and `outgoing` points to `source`;
    // both must stay alive until the verdict is in.
    source.pieces.emplace_back(std::string_view(message));
    SmtpPipeline engine(std::move(*client), Grouping::Lockstep);
    OutgoingMessage outgoing{0, from, recipients, &source, envelopeId};
    outgoing.acceptSome = true;
    std::vector<MessageVerdict> verdicts = engine.submit(outgoing);
    // submit may return no verdict yet; flush is then asked for it, as front() below needs one.
    if (verdicts.empty()) verdicts = engine.flush();
    // The verdict is in: whatever QUIT gets does not change it.
    engine.quit();
    refused = std::move(verdicts.front().refused);
    return verdicts.front().verdict;
  };
}

std::expected<Submitted, SubmitFailure> submitMessage(const Environment& env,
                                                      RateLimiterSlot& limiter,
                                                      const Config& config,
                                                      const Submission& submission, Keeping keeping,
                                                      const SubmitDelivery& deliver) {
  SendInput input;
  input.to = submission.to;
  input.subject = submission.subject;
  input.body = submission.body;
  input.trackingToken = submission.token;
  input.noTrack = true;  // the message is the caller's: no pixel, no links, no footer
  input.checkSizes = false;

  // These three are shared by the callbacks below. Until a delivery has failed, deliveryError is
  // empty and the kind is Permanent.
  std::optional<Error> deliveryError;
  std::vector<RecipientRefusal> refused;
  std::size_t recipients = 0;
  SendEffects effects;
  effects.deliver = [&](const Config& settings, const SendRequest&) -> Status {
    // The envelope names domains in their ASCII form (A-labels).
    auto mailboxes = envelopeMailboxes(submission.to);
    // Failures up to the call of `deliver` leave deliveryError unset, so an address that cannot be
    // converted counts as Permanent and is not kept.
    if (!mailboxes) return fail(mailboxes.error());
    for (std::string& mailbox : *mailboxes) {
      auto ascii = asciiMailbox(mailbox);
      if (!ascii) return fail(ascii.error());
      mailbox = std::move(*ascii);
    }
    // An empty sender is passed on as it is, without conversion.
    auto from = submission.from.empty() ? Result<std::string>("") : asciiMailbox(submission.from);
    if (!from) return fail(from.error());
    recipients = mailboxes->size();
    Status delivered =
        deliver(settings, *from, *mailboxes, submission.envelopeId, submission.message, refused);
    // Kept with its reply and code, from which kindOfDelivery works out the kind.
    if (!delivered) deliveryError = delivered.error();
    return delivered;
  };
  auto kindOfDelivery = [&]() {
    if (!deliveryError) return FailureKind::Permanent;
    // With every recipient refused, one 4xx is enough for Temporary: 550, 451, 550 may be tried
    // again, while 550, 550, 550 gives RecipientsRefused.
    if (recipients > 0 && refused.size() == recipients) {
      for (const RecipientRefusal& refusal : refused) {
        if (isTemporaryReply(refusal.error)) return FailureKind::Temporary;
      }
      return FailureKind::RecipientsRefused;
    }
    return deliveryFailureKind(*deliveryError);
  };
  // Temporary failures are kept unless `keeping` is Nothing, Unusable ones only with
  // TemporaryAndUnusable, and the other kinds are not kept.
  auto kept = [&] {
    switch (kindOfDelivery()) {
      case FailureKind::Temporary:
        return keeping != Keeping::Nothing;
      case FailureKind::Unusable:
        return keeping == Keeping::TemporaryAndUnusable;
      default:
        return false;
    }
  };
  effects.refusals = [&](const Error& error) {
    std::vector<ServerReply> replies;
    // A message to be tried again has no final refusal to report.
    if (kept()) return replies;
    for (const RecipientRefusal& refusal : refused) {
      if (const ServerReply* reply = refusal.error.reply()) replies.push_back(*reply);
    }
    // The error's own reply counts only when no recipient was refused, so the same reply is not
    // listed twice.
    if (refused.empty() && error.reply()) replies.push_back(*error.reply());
    return replies;
  };
  effects.record = [&](SentEntry entry) -> Status {
    entry.Source = submission.source;
    if (submission.recordTo) entry.To = *submission.recordTo;
    entry.Cc = submission.recordCc;
    // The caller will submit this message again, so a failed entry now would add one for each
    // attempt.
    if (entry.Status == "failed" && kept()) return {};
    // Some recipients got the message and others did not: the entry stays "sent" and its Error
    // lists the refusals, joined by "; ".
    if (entry.Status == "sent" && !refused.empty()) {
      std::vector<std::string> lines;
      for (const RecipientRefusal& refusal : refused) lines.push_back(refusal.error.message());
      entry.Error = join(lines, "; ");
    }
    return appendSentLog(env, entry);
  };

  auto sent = runSend(env, limiter, config, input, effects);
  if (!sent) {
    // A refusal is the delivery's too: no AUTH offered is the configuration's.
    const SendStep step = sent.error().step;
    // Steps before the delivery have a fixed kind; for these two the kind depends on what the
    // server or client said.
    const FailureKind kind =
        step == SendStep::Delivery || step == SendStep::Refused ? kindOfDelivery() : stepKind(step);
    std::vector<RecipientRefusal> all;
    if (kind == FailureKind::RecipientsRefused) all = std::move(refused);
    return std::unexpected(SubmitFailure{kind, sent.error().message(), std::move(all)});
  }
  // The callbacks refer to `refused`, so it is moved out only after runSend has returned.
  return Submitted{std::move(sent->entry), std::move(refused), std::move(sent->recordError)};
}

}  // namespace postwick
