#include "mail/server_probe.h"

#include <fmt/format.h>

#include "base/loopback.h"
#include "base/strings.h"
#include "mail/ehlo_name.h"
#include "mail/sizes.h"

namespace postwick {
namespace {

ProbeOffer readOffer(const smtpClient& client) {
  ProbeOffer offer{.server = serverOffer(client)};
  offer.pipelining = client.Extension("PIPELINING").has_value();
  offer.chunking = client.Extension("CHUNKING").has_value();
  if (auto auth = client.Extension("AUTH")) {
    for (const std::string& word : split(*auth, ' ')) {
      if (!word.empty()) offer.authMechanisms.push_back(word);
    }
  }
  return offer;
}

std::string offerText(const ProbeOffer& offer) {
  const ServerOffer& server = offer.server;
  std::vector<std::string> named;
  if (server.size) {
    named.push_back(server.sizeLimit > 0
                        ? fmt::format("SIZE (at most {})",
                                      formatBytes(static_cast<std::int64_t>(server.sizeLimit)))
                        : std::string("SIZE (no limit given)"));
  }
  for (auto [on, name] :
       {std::pair{offer.pipelining, "PIPELINING"}, std::pair{offer.chunking, "CHUNKING"},
        std::pair{server.eightBitMime, "8BITMIME"}, std::pair{server.smtpUtf8, "SMTPUTF8"},
        std::pair{server.dsn, "DSN"}}) {
    if (on) named.emplace_back(name);
  }
  named.push_back(server.auth ? "AUTH " + join(offer.authMechanisms, " ") : std::string("no AUTH"));
  return "Offers: " + join(named, ", ");
}

std::string certificateText(const TlsDetails& tls) {
  std::string text = fmt::format("Certificate: {}, issued by {}, expires {}", tls.subject,
                                 tls.issuer, tls.notAfter);
  if (tls.subject.empty()) text = "Certificate: none received";
  return text + (tls.verified ? ", verified" : ", not verified: " + tls.verifyError);
}

}  // namespace

bool ServerProbe::ok() const {
  for (const ProbeStep& step : steps) {
    if (!step.ok) return false;
  }
  return true;
}

ServerProbe probeServer(const Config& config, const PlainCredentials& credentials,
                        const SmtpLimits& limits, const std::optional<std::string>& secretProblem) {
  ServerProbe probe;
  auto add = [&](std::string step, bool ok, std::string text) {
    probe.steps.push_back({std::move(step), ok, std::move(text)});
  };
  const std::string address = fmt::format("{}:{}", config.Host, config.Port);
  const bool implicitTls = config.Port == 465;

  auto connection = Connection::dial(config.Host, config.Port, limits.connect,
                                     slowConnect(limits, config.Host), limits.noticeAfter);
  if (!connection) {
    add("connection", false,
        fmt::format("Connection to {}: {}", address, connection.error().message()));
    return probe;
  }
  add("connection", true, "Connected to " + address);
  auto reportTls = [&](const TlsDetails& tls, bool handshakeOk, const std::string& error,
                       std::string_view how) {
    probe.tls = tls;
    if (handshakeOk) add("tls", true, fmt::format("TLS: {} ({})", tls.version, how));
    if (!handshakeOk && tls.verifyError.empty()) add("tls", false, "TLS: " + error);
    if (!tls.subject.empty() || !tls.verifyError.empty()) {
      add("certificate", tls.verified, certificateText(tls));
    }
  };
  if (implicitTls) {
    Status secured = connection->startTls(config.Host, MonotonicClock::now() + limits.connect);
    reportTls(connection->tlsDetails(), bool(secured), secured ? "" : secured.error().message(),
              "implicit TLS");
    if (!secured) return probe;
  }
  auto client = smtpClient::start(std::move(*connection), config.Host, limits,
                                  ehloName(config, MonotonicClock::now() + limits.connect));
  if (!client) {
    add("greeting", false, "Greeting and EHLO: " + client.error().message());
    return probe;
  }
  add("greeting", true, "Greeting and EHLO answered");
  if (!implicitTls) {
    if (client->Extension("STARTTLS")) {
      Status secured = client->StartTLS();
      reportTls(client->Tls(), bool(secured), secured ? "" : secured.error().message(), "STARTTLS");
      if (!secured) return probe;
    } else if (isLoopbackAddress(config.Host) || isCanonicalLocalHost(config.Host)) {
      add("tls", true, "TLS: not encrypted (local)");
    } else {
      add("tls", false, "TLS: not encrypted: the server offers no STARTTLS");
    }
  }
  probe.offer = readOffer(*client);
  add("extensions", true, offerText(*probe.offer));

  if (secretProblem) {
    add("sign_in", false, "Sign-in: " + *secretProblem);
  } else if (credentials.user.empty() && credentials.password.empty()) {
    add("sign_in", true, "Sign-in: none (no user name or password is set)");
  } else if (!probe.offer->server.auth) {
    add("sign_in", false, "Sign-in: " + noSignInOffered().message());
  } else if (Status signedIn = client->Auth(credentials); !signedIn) {
    add("sign_in", false, "Sign-in: " + signedIn.error().message());
    return probe;  // Auth has ended the dialogue
  } else {
    add("sign_in", true, "Sign-in: accepted for " + credentials.user);
  }
  (void)client->Quit();
  return probe;
}

}  // namespace postwick
