#include "mail/smtp_session.h"

#include <fmt/format.h>

#include "mail/ehlo_name.h"
#include "mail/mail_parameters.h"

namespace postwick {
namespace {

const std::error_category& signInCategory() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "sign-in"; }
    std::string message(int) const override { return "the sign-in failed"; }
  };
  static const Category category;
  return category;
}

const std::error_code kSignInFailed(1, signInCategory());

}  // namespace

bool isSignInFailure(const Error& error) {
  return error.has(kSignInFailed);
}

Result<smtpClient> openSmtpClient(const Config& config, const PlainCredentials& credentials,
                                  const SmtpLimits& limits) {
  const std::string address = fmt::format("{}:{}", config.Host, config.Port);
  const bool implicitTls = config.Port == 465;

  auto connection = Connection::dial(config.Host, config.Port, limits.connect,
                                     slowConnect(limits, config.Host), limits.noticeAfter);
  if (!connection) {
    return fail(
        connection.error().wrap((implicitTls ? "TLS connect to " : "connecting to ") + address));
  }
  if (implicitTls) {
    auto secured = connection->startTls(config.Host, MonotonicClock::now() + limits.connect);
    if (!secured) return fail(secured.error().wrap(fmt::format("TLS connect to {}", address)));
  }
  auto client = smtpClient::start(std::move(*connection), config.Host, limits,
                                  ehloName(config, MonotonicClock::now() + limits.connect));
  if (!client) return fail(client.error().wrap("SMTP client"));
  // From here the client owns the connection; every return below closes it.
  if (!implicitTls && client->Extension("STARTTLS")) {
    if (auto secured = client->StartTLS(); !secured) {
      return fail(secured.error().wrap("STARTTLS"));
    }
  }
  // No user name and no secret: the server takes mail without a sign-in (a
  // relay that trusts its network), and says so at MAIL if it does not.
  if (credentials.user.empty() && credentials.password.empty()) return std::move(*client);
  if (!serverOffer(*client).auth) {
    (void)client->Quit();
    return fail(noSignInOffered());
  }
  if (auto authed = client->Auth(credentials); !authed)
    return fail(authed.error().wrap("auth", kSignInFailed));
  return std::move(*client);
}

}  // namespace postwick
