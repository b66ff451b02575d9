#include "mail/smtp_delivery.h"

#include <fmt/format.h>

namespace postwick {

Status doSMTP(const Config& config, const SendRequest& request, const MessageSource& message,
              const PlainCredentials& credentials, const SmtpLimits& limits) {
  const std::string address = fmt::format("{}:{}", config.Host, config.Port);
  const bool implicitTls = config.Port == 465;

  auto connection = Connection::dial(config.Host, config.Port, limits.Connect);
  if (!connection) {
    return fail(
        connection.error().wrap((implicitTls ? "TLS connect to " : "connecting to ") + address));
  }
  if (implicitTls) {
    auto secured = connection->startTls(config.Host, MonotonicClock::now() + limits.Connect);
    if (!secured) return fail(secured.error().wrap(fmt::format("TLS connect to {}", address)));
  }
  auto client = smtpClient::start(std::move(*connection), config.Host, limits);
  if (!client) return fail(client.error().wrap("SMTP client"));
  // From here the client owns the connection; every return below closes it.
  if (!implicitTls && client->Extension("STARTTLS")) {
    if (auto secured = client->StartTLS(); !secured) {
      return fail(secured.error().wrap("STARTTLS"));
    }
  }
  if (auto authed = client->Auth(credentials); !authed) return fail(authed.error().wrap("auth"));

  const std::string& from = request.From.empty() ? config.From : request.From;
  if (auto sender = client->Mail(from); !sender) return fail(sender.error().wrap("from"));
  for (const auto* list : {&request.To, &request.Bcc}) {
    for (const std::string& to : *list) {
      if (auto accepted = client->Rcpt(to); !accepted) {
        return fail(accepted.error().wrap(fmt::format("rcpt {}", to)));
      }
    }
  }
  auto writer = client->Data();
  if (!writer) return fail(writer.error().wrap("data"));
  auto verdict = sendData(*writer, message);
  client->Close();
  return verdict;
}

}  // namespace postwick
