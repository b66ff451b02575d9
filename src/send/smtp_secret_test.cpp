/*
 * Checks which source supplies the SMTP secret, when credentials can be refreshed, and which
 * server replies get advice. The fixture stores a valid sign-in in a scratch directory under a
 * fixed clock, so each test starts signed in and changes only what it needs.
 */
#include "send/smtp_secret.h"

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "config/oauth_tokens.h"

namespace postwick {
namespace {

using testing::ScratchDir;

class SmtpSecretTest : public ::testing::Test {
 protected:
  // Declared before env, whose initializer uses its path.
  ScratchDir home;
  Environment env = makeEnvironment(home.path());

  void SetUp() override {
    env.now = [] { return std::time_t{1'700'000'000}; };
    OAuthTokens tokens;
    tokens.provider = "microsoft";
    tokens.user = "me@example.test";
    tokens.accessToken = "stored-token";
    tokens.refreshToken = "refresh";
    // An hour after the fixed time, so the stored token has not expired.
    tokens.expiresAt = 1'700'000'000 + 3600;
    ASSERT_TRUE(saveOAuthTokens(env, tokens));
  }
};

TEST_F(SmtpSecretTest, FirstMatchWins) {
  struct Case {
    const char* variable;
    const char* command;
    const char* authType;
    const char* expected;
  };
  // Each row empties one more source than the row that beat it, so the next in line shows. The
  // stored sign-in is there in every row, yet PLAIN and an empty type pass it over for the
  // configured password. The lower-case "oauthbearer" shows that case does not matter.
  const Case cases[] = {
      {"from-env", "echo from-command", "XOAUTH2", "from-env"},
      {"", "echo from-command", "XOAUTH2", "from-command"},
      {"", "", "XOAUTH2", "stored-token"},
      {"", "", "oauthbearer", "stored-token"},
      {"", "", "PLAIN", "password"},
      {"", "", "", "password"},
  };
  for (const Case& c : cases) {
    // Set in every row, as env is shared and the value of the row before would otherwise stay.
    env.variables["POSTWICK_SMTP_PASSWORD"] = c.variable;
    Config config;
    config.Host = "smtp.office365.com";
    config.Password = "password";
    config.PasswordCommand = c.command;
    config.AuthType = c.authType;
    auto secret = smtpSecret(env, config);
    ASSERT_TRUE(secret) << secret.error().message();
    EXPECT_EQ(*secret, c.expected) << c.variable << "|" << c.command << "|" << c.authType;
    // Only a token from the stored sign-in can be refreshed.
    config.Password = *secret;
    EXPECT_EQ(static_cast<bool>(smtpCredentials(env, config).refresh),
              std::string_view(c.expected) == "stored-token");
  }
}

TEST_F(SmtpSecretTest, NotSignedIn) {
  // Takes away what SetUp stored; with no variable and no command either, XOAUTH2 has nowhere to
  // get a token.
  ASSERT_TRUE(removeOAuthTokens(env).value());
  Config config;
  config.Host = "smtp.office365.com";
  config.User = "me@example.test";
  config.AuthType = "XOAUTH2";
  auto secret = smtpSecret(env, config);
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().message(),
            "not signed in to me@example.test: run postwick login microsoft");
}

// The error a refused AUTH gives: the reply, read as the client reads it.
Error refusedWith(int code, std::string text, std::string_view step = "auth") {
  // Read before the text is moved into the reply.
  const std::string status = enhancedStatus(text);
  return replyError(ServerReply{code, std::move(text), status}).wrap(step);
}

// The replies are wrapped in a step name first, so this also shows that the reply is still found
// under the wrapping.
TEST(RefusalAdvice, KnownRefusalsOnly) {
  EXPECT_NE(refusalAdvice(refusedWith(535, "5.7.139 Authentication unsuccessful")), "");
  EXPECT_NE(refusalAdvice(refusedWith(550, "5.7.30 Basic authentication is not supported")), "");
  EXPECT_NE(refusalAdvice(refusedWith(534, "5.7.9 Application-specific password required")), "");
  // Begins with the known 5.7.139, so comparing only the start would wrongly match.
  EXPECT_EQ(refusalAdvice(refusedWith(535, "5.7.1390 something else")), "");
  EXPECT_EQ(refusalAdvice(refusedWith(535, "5.7.8 Authentication credentials invalid")), "");
  EXPECT_EQ(refusalAdvice(refusedWith(550, "5.1.1 unknown", "rcpt a@x")), "");
  // The text of a reply is no reply: only the fields count.
  EXPECT_EQ(refusalAdvice(Error("auth: 535 5.7.139 Authentication unsuccessful")), "");
}

}  // namespace
}  // namespace postwick
