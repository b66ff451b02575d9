/*
 * Obtains OAuth tokens in one of two ways, both ending in tokenRequest. authorizationCodeFlow
 * shows an address, waits for the redirect or a pasted line, and trades the code it carries for
 * tokens. deviceFlow shows a code to enter on any device and polls the token endpoint until it
 * grants, refuses or expires. Neither stores anything: the caller receives the answer and saves
 * it. Deadlines use the steady clock, so a change of the system time does not move them.
 */
#include "cli/login_flows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/oauth_redirect.h"
#include "cli/terminal.h"
#include "config/sign_in_limits.h"

namespace postwick {
namespace {

using Clock = std::chrono::steady_clock;

// Opens `url` in the desktop's browser, when there is a desktop. The browser
// is left to run; only the launcher is waited for, briefly.
void openBrowser(const Environment& env, const std::string& url) {
  // Without either variable there is no desktop to open a browser on. Returning quietly is enough,
  // because the address has already been printed.
  if (env.variable("DISPLAY").empty() && env.variable("WAYLAND_DISPLAY").empty()) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    // Keeps the launcher and the browser it starts from writing into this command's output or
    // reading what the user types.
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string program = "xdg-open";
  std::string target = url;
  char* argv[] = {program.data(), target.data(), nullptr};
  // These strings own the memory that envp points into. The list is finished before the first
  // pointer is taken, since a growing vector would move the strings and leave the pointers
  // dangling.
  std::vector<std::string> variables;
  for (const auto& [name, value] : env.variables) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, envp.data()) == 0) {
    // xdg-open hands the address over and ends; a launcher that stays is not
    // waited for.
    for (int i = 0; i < 50 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      // At most 50 rounds of 20 ms, about one second. An error from waitpid ends the loop as well,
      // because it is not 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Whole minutes are cut, not rounded: 90 seconds give "1 minute". Anything below a minute is shown
// in milliseconds, so 500 ms does not read as "0 minutes".
std::string minutesText(std::chrono::milliseconds wait) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
  if (minutes >= 1) return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  return fmt::format("{} ms", wait.count());
}

}  // namespace

Result<TokenAnswer> authorizationCodeFlow(Console& console, const Environment& env,
                                          const OAuthProvider& provider,
                                          const LoginOptions& options) {
  // The challenge made here goes into the address and the verifier into the token request, which
  // ties the two together. The state goes into the address too and is handed to the listener to
  // compare.
  auto pkce = makePkce();
  if (!pkce) return fail(pkce.error());
  auto state = randomState();
  if (!state) return fail(state.error());
  // Has to be open before the address is built, because its redirectURI is part of it, and before
  // the user can finish in the browser.
  auto listener = RedirectListener::open();
  if (!listener) return fail(listener.error().wrap("listening for the sign-in"));
  const std::string url = authorizationURL(provider, provider.clientID, listener->redirectURI(),
                                           *state, pkce->challenge, options.user);

  std::ostream& out = console.out;
  out << "Open this address in a browser to sign in:\n\n  " << url << "\n\n";
  // Pasting needs a real descriptor to wait on beside the listener; otherwise -1 is passed below
  // and only the redirect can complete the sign-in.
  const bool paste = options.noBrowser && console.inFd >= 0;
  if (paste) {
    out << "If that browser runs on another machine, the page it ends on will not load:\n"
           "paste its address here and press Enter.\n";
  }
  out << "Waiting for the sign-in...\n";
  out.flush();
  if (!options.noBrowser) openBrowser(env, url);

  const auto wait = signInLimits(env).login;
  auto redirect = listener->wait(Clock::now() + wait, *state, paste ? console.inFd : -1,
                                 [&]() -> RedirectListener::PasteLine {
                                   auto line = readWholeLine(console.in);
                                   // Three outcomes are told apart: the input has ended, the line
                                   // held no parameters (an empty PasteLine), or the line held
                                   // some, which are handed over.
                                   if (!line) return {.ended = true, .parameters = std::nullopt};
                                   auto parameters = queryParameters(*line);
                                   if (parameters.empty()) return {};
                                   return {.ended = false, .parameters = std::move(parameters)};
                                 });
  if (!redirect) return fail(redirect.error());
  // A failed result is an error while waiting; an empty one means that the time ran out.
  if (!*redirect) return fail(fmt::format("no sign-in within {}", minutesText(wait)));
  auto& parameters = **redirect;
  if (parameters.contains("error")) {
    std::string text = fmt::format("the sign-in was refused: {}", parameters["error"]);
    // Looking up a missing name with [] yields an empty string, so an absent description, or an
    // absent code below, needs no separate test.
    if (!parameters["error_description"].empty()) {
      text += fmt::format(" ({})", parameters["error_description"]);
    }
    return fail(text);
  }
  if (parameters["code"].empty()) return fail("the sign-in answer holds no code");

  // The redirect_uri must equal the one in the authorization address, so it is read from the same
  // listener again.
  auto answer = tokenRequest(env, provider.tokenURL, provider.clientID, provider.clientSecret,
                             {{"grant_type", "authorization_code"},
                              {"code", parameters["code"]},
                              {"redirect_uri", listener->redirectURI()},
                              {"code_verifier", pkce->verifier}});
  if (!answer) return fail(answer.error());
  // A refusal by the endpoint is a successful request with errorCode set, so it needs a test of
  // its own.
  if (!answer->errorCode.empty()) {
    return fail(fmt::format("the token endpoint refused the sign-in: {}", answer->errorCode));
  }
  return answer;
}

Result<TokenAnswer> deviceFlow(Console& console, const Environment& env,
                               const OAuthProvider& provider) {
  if (provider.deviceURL.empty()) return fail("this provider has no device authorization endpoint");
  auto device = requestDeviceCode(env, provider.deviceURL, provider.clientID, provider.clientSecret,
                                  provider.scope);
  if (!device) return fail(device.error());
  std::ostream& out = console.out;
  out << "To sign in, open " << device->verificationURI << " on any device and enter the code "
      << device->userCode << "\n";
  if (!device->verificationURIComplete.empty()) {
    out << "(or open " << device->verificationURIComplete << ")\n";
  }
  out << "Waiting for the sign-in...\n";
  out.flush();

  const auto second = signInLimits(env).pollSecond;
  // Both numbers count in units of pollSecond: an interval of 5 sleeps 5 s when the unit is one
  // second and 50 ms when it is 10 ms. Missing or non-positive values become 5 and 1800.
  std::int64_t interval = device->interval > 0 ? device->interval : 5;
  const auto expires = Clock::now() + second * (device->expiresIn > 0 ? device->expiresIn : 1800);
  while (true) {
    // Sleeps before the first request too, as the user has had no time to enter the code. The
    // deadline is tested after the sleep, so no request starts past it, though the failure may
    // come up to one interval late.
    std::this_thread::sleep_for(second * interval);
    if (Clock::now() >= expires) return fail("the code expired before the sign-in completed");
    auto answer = tokenRequest(env, provider.tokenURL, provider.clientID, provider.clientSecret,
                               {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"device_code", device->deviceCode}});
    // A request that fails outright ends the flow; it is not retried at the next interval.
    if (!answer) return fail(answer.error());
    if (answer->errorCode.empty()) return answer;
    // Only this answer and slow_down keep the loop going. The longer interval after slow_down
    // lasts: 5 becomes 10, and a second one makes it 15.
    if (answer->errorCode == "authorization_pending") continue;
    if (answer->errorCode == "slow_down") {
      interval += 5;  // RFC 8628 section 3.5
      continue;
    }
    if (answer->errorCode == "expired_token") {
      return fail("the code expired before the sign-in completed");
    }
    if (answer->errorCode == "access_denied") return fail("the sign-in was declined");
    return fail(fmt::format("the token endpoint refused the sign-in: {}", answer->errorCode));
  }
}

}  // namespace postwick
