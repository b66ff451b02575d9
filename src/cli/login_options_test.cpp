/*
 * Runs command lines through parseLoginOptions and loginProvider together, as the refusals are
 * divided between the two, and compares whole messages because those are what the user sees. The
 * last test covers the decoding of redirect addresses.
 */
#include "cli/login_options.h"

#include <gtest/gtest.h>

#include "cli/oauth_redirect.h"

namespace postwick {
namespace {

TEST(LoginOptions, ParsesFlagsBothWays) {
  // Mixes a joined value, separate values and a switch, so a value wrongly left unconsumed would
  // show up as a second plain argument and fail the parse.
  auto options = parseLoginOptions({"microsoft", "--tenant=contoso.example", "--user",
                                    "a@contoso.example", "--device", "--client-id", "id"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->provider, "microsoft");
  EXPECT_EQ(options->tenant, "contoso.example");
  EXPECT_EQ(options->user, "a@contoso.example");
  EXPECT_TRUE(options->device);
  auto provider = loginProvider(*options);
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->authURL,
            "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/authorize");
  EXPECT_EQ(provider->clientID, "id");
}

TEST(LoginOptions, Refusals) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "Usage: postwick login google|microsoft|oauth [options]"},
      {{"google", "--bogus"}, "Unknown flag: --bogus"},
      {{"google", "--no-browser=yes"}, "Error: --no-browser takes no value"},
      {{"google", "--user"}, "Error: --user needs a value"},
      {{"oauth", "--smtp-port", "0"}, "Error: invalid --smtp-port 0"},
      {{"yahoo", "--client-id", "x"}, "Error: unknown provider yahoo (google, microsoft or oauth)"},
      {{"google", "--device", "--client-id", "x"},
       "Error: Google does not allow the mail scope in the device grant: use postwick login "
       "google --no-browser instead"},
      {{"oauth", "--client-id", "x", "--token-url", "https://t"},
       "Error: login oauth needs --token-url, --scope, --smtp-host and --auth-url (with "
       "--device: --device-url)"},
  };
  for (const Case& c : cases) {
    auto options = parseLoginOptions(c.args);
    // A case that parses must then fail in loginProvider, since error() is read from its result.
    // `yahoo` is such a case: the parser accepts any first plain word as the provider.
    std::string error =
        options ? loginProvider(*options).error().message() : options.error().message();
    EXPECT_EQ(error, c.error);
  }
}

TEST(RedirectQuery, DecodesParameters) {
  // %2F is 2 * 16 + 15 = 47, the slash, and "+" becomes a space; of the two states the first is
  // kept.
  auto parameters = queryParameters("http://127.0.0.1:4000/?code=a%2Fb+c&state=s&state=t#frag");
  EXPECT_EQ(parameters["code"], "a/b c");
  EXPECT_EQ(parameters["state"], "s");
  EXPECT_TRUE(queryParameters("no query").empty());
}

}  // namespace
}  // namespace postwick
