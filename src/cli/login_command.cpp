// `postwick login`, `login --status`, `login --check` and `logout`: the OAuth
// 2.0 sign-in of the configured mailbox.
#include <fmt/format.h>

#include "base/clock.h"
#include "cli/commands.h"
#include "cli/login_flows.h"
#include "cli/login_options.h"
#include "cli/terminal.h"
#include "config/config.h"
#include "config/oauth_tokens.h"
#include "mail/smtp_session.h"
#include "send/oauth_client.h"
#include "send/smtp_secret.h"

namespace postwick {
namespace {

// Reports what is stored, without contacting a server. Status 0 means that tokens exist, even
// expired ones; 1 means that there are none or that they could not be read.
int loginStatus(Console& console, const Environment& env) {
  auto tokens = loadOAuthTokens(env);
  if (!tokens) {
    console.out << "Error: " << tokens.error().message() << "\n";
    return 1;
  }
  // The outer result tells whether reading worked, the inner optional whether there is a sign-in
  // at all.
  if (!*tokens) {
    console.out << "Not signed in\n";
    return 1;
  }
  auto config = loadConfig(env);
  // A configuration that cannot be loaded does not stop the report: it is treated like one with an
  // empty AuthType.
  std::string mechanism = config ? config->AuthType : "";
  if (mechanismForAuthType(mechanism) == SaslMechanism::Password) {
    mechanism += " (the configuration does not use the sign-in)";
  } else if (mechanismForAuthType(mechanism) == SaslMechanism::Bearer) {
    mechanism = "XOAUTH2 (OAUTHBEARER where the server offers it)";
  }
  const OAuthTokens& signedIn = **tokens;
  console.out << "Provider: " << signedIn.provider << "\n";
  console.out << "User: " << signedIn.user << "\n";
  console.out << "Mechanism: " << mechanism << "\n";
  // An expiry of 0 means that the provider gave no lifetime; cmdLogin stores it that way.
  console.out << "Access token expires: "
              << (signedIn.expiresAt > 0 ? rfc3339(signedIn.expiresAt) : std::string("unknown"))
              << "\n";
  return 0;
}

// Tries the configured sign-in for real: it obtains the secret, opens an SMTP session with it and
// quits without sending a message.
int loginCheck(Console& console, const Environment& env) {
  auto config = loadConfig(env);
  if (!config) {
    console.out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  auto secret = smtpSecret(env, *config);
  if (!secret) {
    console.out << "Error: " << secret.error().message() << "\n";
    return 1;
  }
  // Set before smtpCredentials reads the configuration. It changes this copy in memory only, as
  // nothing is saved here.
  config->Password = std::move(*secret);
  auto client = openSmtpClient(*config, smtpCredentials(env, *config), sendLimits(env));
  if (!client) {
    const std::string message = client.error().message();
    console.out << "Error: " << message << "\n";
    if (std::string advice = refusalAdvice(client.error()); !advice.empty()) {
      console.out << advice << "\n";
    }
    return 1;
  }
  (void)client->Quit();
  console.out << "Sign-in OK\n";
  return 0;
}

}  // namespace

int cmdLogin(const Args& args, Console& console, const Environment& env) {
  std::ostream& out = console.out;
  auto options = parseLoginOptions(args);
  if (!options) {
    out << options.error().message() << "\n";
    return 1;
  }
  // Both questions are answered before a provider is looked up, so neither needs one.
  if (options->status) return loginStatus(console, env);
  if (options->check) return loginCheck(console, env);
  auto provider = loginProvider(*options);
  if (!provider) {
    out << provider.error().message() << "\n";
    return 1;
  }
  // Checks just the two addresses the chosen flow will contact: the token endpoint, and either the
  // device or the authorization endpoint.
  for (const std::string* url :
       {&provider->tokenURL, options->device ? &provider->deviceURL : &provider->authURL}) {
    if (auto allowed = checkEndpoint(*url); !allowed) {
      out << "Error: " << allowed.error().message() << "\n";
      return 1;
    }
  }
  // A configuration that cannot be updated fails before the user signs in.
  auto config = loadConfigToUpdate(env);
  if (!config) {
    out << "Config error: " << config.error().message() << "\n";
    return 1;
  }

  auto answer = options->device ? deviceFlow(console, env, *provider)
                                : authorizationCodeFlow(console, env, *provider, *options);
  if (!answer) {
    out << "Error: " << answer.error().message() << "\n";
    return 1;
  }
  // The mailbox comes from the first source that has one: the option, then the address in the ID
  // token, then a question to the user.
  std::string mailbox = options->user;
  if (mailbox.empty()) mailbox = emailFromIDToken(answer->idToken);
  if (mailbox.empty()) {
    // The prompt has no newline, so it is flushed to be visible before the read blocks.
    out << "Mailbox address: " << std::flush;
    mailbox = readWord(console.in).value_or("");
    if (mailbox.empty()) {
      out << "Error: the mailbox address is required\n";
      return 1;
    }
  }

  OAuthTokens tokens;
  tokens.provider = provider->name;
  tokens.user = mailbox;
  tokens.tokenURL = provider->tokenURL;
  tokens.clientID = provider->clientID;
  tokens.clientSecret = provider->clientSecret;
  tokens.scope = provider->scope;
  tokens.accessToken = answer->accessToken;
  tokens.refreshToken = answer->refreshToken;
  // Turns a lifetime into a point in time: 3600 received at 1000 is stored as 4600. Zero or less
  // is stored as 0, for unknown.
  tokens.expiresAt = answer->expiresIn > 0 ? env.now() + answer->expiresIn : 0;
  // Tokens are saved before the configuration, so that it is switched to XOAUTH2 only once there
  // are tokens to use. If saving the configuration then fails, the new tokens stay stored.
  if (auto saved = saveOAuthTokens(env, tokens); !saved) {
    out << "Error saving the sign-in: " << saved.error().message() << "\n";
    return 1;
  }
  // The sign-in takes over the whole sending setup: server, port and user are replaced, and the
  // sender address becomes the mailbox.
  config->Host = provider->smtpHost;
  config->Port = provider->smtpPort;
  config->User = mailbox;
  config->From = mailbox;
  // Neither may outrank the new tokens.
  config->Password.clear();
  config->PasswordCommand.clear();
  config->AuthType = "XOAUTH2";
  if (auto saved = saveConfig(env, *config); !saved) {
    out << "Error saving config: " << saved.error().message() << "\n";
    return 1;
  }
  out << "\n✓ Signed in as " << mailbox << "\n";
  out << "  Sending via: " << config->Host << ":" << config->Port << "\n";
  if (tokens.refreshToken.empty()) {
    out << "  The provider gave no refresh token: run this again when the access token expires.\n";
  }
  return 0;
}

int cmdLogout(Console& console, const Environment& env) {
  // Removes the tokens only. The configuration keeps its server and its AuthType, so a later login
  // or setup has to supply a new way to sign in. Having no tokens is reported but still gives
  // status 0.
  auto removed = removeOAuthTokens(env);
  if (!removed) {
    console.out << "Error: " << removed.error().message() << "\n";
    return 1;
  }
  console.out << (*removed ? "✓ Signed out: the stored tokens are removed\n" : "Not signed in\n");
  return 0;
}

}  // namespace postwick
