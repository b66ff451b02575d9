#include "cli/server_check.h"

#include "base/json.h"
#include "send/smtp_secret.h"

namespace postwick {

ServerProbe checkServer(const Environment& env, const Config& config) {
  Config withSecret = config;
  std::optional<std::string> problem;
  if (auto secret = smtpSecret(env, config)) {
    withSecret.Password = std::move(*secret);
  } else {
    problem = secret.error().message();
  }
  return probeServer(withSecret, smtpCredentials(env, withSecret), sendLimits(env), problem);
}

void printProbe(std::ostream& out, const ServerProbe& probe) {
  for (const ProbeStep& step : probe.steps) {
    out << (step.ok ? "\u2713 " : "\u274c ") << step.text << "\n";
  }
}

std::string probeJson(const Config& config, const ServerProbe& probe) {
  JsonWriter json(JsonStyle::Compact);
  json.beginObject();
  json.key("host");
  json.value(config.Host);
  json.key("port");
  json.value(std::int64_t{config.Port});
  json.key("ok");
  json.value(probe.ok());
  json.key("steps");
  json.beginArray();
  for (const ProbeStep& step : probe.steps) {
    json.beginObject();
    json.key("step");
    json.value(step.step);
    json.key("ok");
    json.value(step.ok);
    json.key("text");
    json.value(step.text);
    json.endObject();
  }
  json.endArray();
  json.key("tls");
  if (probe.tls) {
    json.beginObject();
    for (auto [key, text] :
         {std::pair{"version", &probe.tls->version}, std::pair{"subject", &probe.tls->subject},
          std::pair{"issuer", &probe.tls->issuer}, std::pair{"expires", &probe.tls->notAfter}}) {
      json.key(key);
      json.value(*text);
    }
    json.key("verified");
    json.value(probe.tls->verified);
    json.key("verify_error");
    json.value(probe.tls->verifyError);
    json.endObject();
  } else {
    json.null();
  }
  json.key("offer");
  if (probe.offer) {
    const ProbeOffer& offer = *probe.offer;
    const ServerOffer& server = offer.server;
    json.beginObject();
    json.key("size");
    if (server.size) {
      json.value(static_cast<std::int64_t>(server.sizeLimit));
    } else {
      json.null();
    }
    for (auto [key, on] :
         {std::pair{"pipelining", offer.pipelining}, std::pair{"chunking", offer.chunking},
          std::pair{"8bitmime", server.eightBitMime}, std::pair{"smtputf8", server.smtpUtf8},
          std::pair{"dsn", server.dsn}}) {
      json.key(key);
      json.value(on);
    }
    json.key("auth");
    if (server.auth) {
      json.value(offer.authMechanisms);
    } else {
      json.null();
    }
    json.endObject();
  } else {
    json.null();
  }
  json.endObject();
  return std::move(json.text());
}

}  // namespace postwick
