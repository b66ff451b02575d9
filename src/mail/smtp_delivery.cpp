/*
 * Delivers one message over a session opened for it alone, passing the session's errors on
 * unchanged.
 */
#include "mail/smtp_delivery.h"

#include "mail/smtp_session.h"

namespace postwick {

Status doSMTP(const Config& config, const SendRequest& request, const MessageSource& message,
              const PlainCredentials& credentials, const SmtpLimits& limits,
              const SendProgress& progress) {
  auto session = SmtpSession::open(config, credentials, limits);
  if (!session) return fail(session.error());
  std::vector<std::string> recipients = request.To;
  recipients.insert(recipients.end(), request.Cc.begin(), request.Cc.end());
  recipients.insert(recipients.end(), request.Bcc.begin(), request.Bcc.end());
  const std::string& from = request.From.empty() ? config.From : request.From;
  // The verdict is kept until the session is closed, so a failed send closes the connection just
  // as a successful one does.
  Status verdict = session->sendMessage(from, recipients, message, progress);
  session->close();
  return verdict;
}

}  // namespace postwick
