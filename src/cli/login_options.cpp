/*
 * Turns the arguments of a sign-in command into a LoginOptions and then into the provider to sign
 * in with. parseLoginOptions checks the form of the command line and leaves the provider name as
 * typed; loginProvider checks that name, picks or builds the provider and applies the client
 * registration. They run in that order, and each stops at the first problem with a message ready
 * to print.
 */
#include "cli/login_options.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "cli/long_option.h"
#include "cli/unknown_flag.h"

namespace postwick {

Result<LoginOptions> parseLoginOptions(const Args& args) {
  LoginOptions options;
  struct Flag {
    std::string_view name;
    std::string LoginOptions::*text;
  };
  // Each row ties a flag to the member it fills. The same rows feed the list of known flags for
  // the unknown-flag message, so a new text flag needs just its member and a row here.
  const Flag textFlags[] = {
      {"--user", &LoginOptions::user},
      {"--client-id", &LoginOptions::clientID},
      {"--client-secret", &LoginOptions::clientSecret},
      {"--tenant", &LoginOptions::tenant},
      {"--auth-url", &LoginOptions::authURL},
      {"--token-url", &LoginOptions::tokenURL},
      {"--device-url", &LoginOptions::deviceURL},
      {"--scope", &LoginOptions::scope},
      {"--smtp-host", &LoginOptions::smtpHost},
  };
  struct Switch {
    std::string_view name;
    bool LoginOptions::*on;
  };
  const Switch switches[] = {
      {"--status", &LoginOptions::status},
      {"--check", &LoginOptions::check},
      {"--device", &LoginOptions::device},
      {"--no-browser", &LoginOptions::noBrowser},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const LongOption joined = splitLongOption(arg);
    const std::string& name = joined.name;
    bool switched = false;
    for (const Switch& flag : switches) {
      if (flag.name != name) continue;
      // The name is compared with "=value" already taken off, so `--device=yes` is refused here
      // instead of passing for a plain `--device`.
      if (joined.value) return fail(fmt::format("Error: {} takes no value", name));
      options.*flag.on = true;
      switched = true;
    }
    if (switched) continue;
    if (!arg.starts_with("-")) {
      if (!options.provider.empty()) return fail(fmt::format("Unknown argument: {}", arg));
      options.provider = arg;
      continue;
    }
    std::string* target = nullptr;
    for (const Flag& flag : textFlags) {
      if (flag.name == name) target = &(options.*flag.text);
    }
    // `--smtp-port` has no row above because its member is an int, so it is the one flag that may
    // go on with a null target.
    if (target == nullptr && name != "--smtp-port") {
      std::vector<std::string_view> known{"--smtp-port"};
      for (const Flag& flag : textFlags) known.push_back(flag.name);
      for (const Switch& flag : switches) known.push_back(flag.name);
      return fail(unknownFlag(arg, known));
    }
    // May move i onto the next word, and the loop then steps past it: with `--user a` at index 1,
    // i becomes 2 and parsing resumes at 3.
    const auto given = optionValue(joined, args, i);
    if (!given) return fail(fmt::format("Error: {} needs a value", name));
    const std::string& value = *given;
    if (target != nullptr) {
      *target = value;
      continue;
    }
    auto port = parseInteger(value, 1, 65535);
    if (!port) return fail(fmt::format("Error: invalid --smtp-port {}", value));
    options.smtpPort = static_cast<int>(*port);
  }
  // These modes take no provider and exclude each other. They have to return before the check
  // below, which demands a provider.
  if (options.status || options.check) {
    if (!options.provider.empty() || (options.status && options.check)) {
      return fail("Usage: postwick login --status | --check");
    }
    return options;
  }
  if (options.provider.empty()) {
    return fail("Usage: postwick login google|microsoft|oauth [options]");
  }
  return options;
}

Result<OAuthProvider> loginProvider(const LoginOptions& options) {
  OAuthProvider provider;
  if (options.provider == "google") {
    provider = googleProvider();
  } else if (options.provider == "microsoft") {
    provider = microsoftProvider(options.tenant);
  } else if (options.provider == "oauth") {
    // `--device` decides which endpoint is required: with it `--device-url`, without it
    // `--auth-url`.
    if (options.tokenURL.empty() || options.scope.empty() || options.smtpHost.empty() ||
        (options.device ? options.deviceURL.empty() : options.authURL.empty())) {
      return fail(
          "Error: login oauth needs --token-url, --scope, --smtp-host and --auth-url (with "
          "--device: --device-url)");
    }
    provider.name = "oauth";
    provider.authURL = options.authURL;
    provider.tokenURL = options.tokenURL;
    provider.deviceURL = options.deviceURL;
    provider.scope = options.scope;
    provider.smtpHost = options.smtpHost;
    provider.smtpPort = options.smtpPort;
  } else {
    return fail(
        fmt::format("Error: unknown provider {} (google, microsoft or oauth)", options.provider));
  }
  // A non-empty noDeviceGrant is both the sign that the provider refuses this grant and the text
  // that tells the user why.
  if (options.device && !provider.noDeviceGrant.empty()) {
    return fail("Error: " + provider.noDeviceGrant);
  }
  // An id from the command line replaces the secret too, even with an empty one, so a preset's
  // secret is not paired with a foreign id. A secret given alone keeps the provider's id.
  if (!options.clientID.empty()) {
    provider.clientID = options.clientID;
    provider.clientSecret = options.clientSecret;
  } else if (!options.clientSecret.empty()) {
    provider.clientSecret = options.clientSecret;
  }
  if (provider.clientID.empty()) {
    return fail(fmt::format(
        "Error: no OAuth client id for {}: pass --client-id (the README's \"Signing in with "
        "OAuth\" says how to get one)",
        provider.name));
  }
  return provider;
}

}  // namespace postwick
