/*
 * Pins the exact parameter text for offers built by hand, with no server or client involved, and
 * the checks that come before it. Strings are compared whole, so the order of the parameters and
 * the leading blank of each are part of what is tested.
 */
#include "mail/mail_parameters.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(MailParameters, NameWhatTheServerOffersAndTheEnvelopeNeeds) {
  ServerOffer none;
  ServerOffer all{
      .eightBitMime = true, .smtpUtf8 = true, .auth = true, .sizeLimit = 0, .size = true};
  const std::vector<std::string> ascii{"zoe@xn--exmple-cua.de"};
  const std::vector<std::string> utf8{"zoë@example.de"};
  EXPECT_EQ(mailParameters(none, 1234, "a@b.example", ascii), "");
  EXPECT_EQ(mailParameters(all, 1234, "a@b.example", ascii), " SIZE=1234 BODY=8BITMIME");
  // One non-ASCII local part is enough, whether it is a recipient's or, in the next check, the
  // sender's; the ASCII address beside it does not matter.
  EXPECT_EQ(mailParameters(all, 7, "a@b.example", utf8), " SIZE=7 BODY=8BITMIME SMTPUTF8");
  EXPECT_EQ(mailParameters(all, 7, "zoë@b.example", ascii), " SIZE=7 BODY=8BITMIME SMTPUTF8");
}

TEST(MailParameters, AskForReportsOnlyFromAServerOfferingDsnAndWithAnEnvelopeId) {
  ServerOffer dsn;
  dsn.dsn = true;
  const std::vector<std::string> to = {"c@d.example"};
  EXPECT_EQ(mailParameters(dsn, 1, "a@b.example", to, "tok"), " RET=HDRS ENVID=tok");
  EXPECT_EQ(rcptParameters(dsn, "tok"), " NOTIFY=FAILURE,DELAY");
  // An empty envelope id turns the report parameters off although DSN is offered.
  EXPECT_EQ(mailParameters(dsn, 1, "a@b.example", to, ""), "");
  EXPECT_EQ(rcptParameters(dsn, ""), "");
  const ServerOffer none;
  EXPECT_EQ(mailParameters(none, 1, "a@b.example", to, "tok"), "");
  EXPECT_EQ(rcptParameters(none, "tok"), "");
}

TEST(MailParameters, RefuseWhatTheServerCannotTake) {
  ServerOffer limited{.sizeLimit = 1024 * 1024, .size = true};
  // The limit itself is allowed: 1048576 octets against 1048576 pass, and 3145728 are refused.
  EXPECT_TRUE(checkBeforeMail(limited, 1024 * 1024, "a@b.example", {"c@d.example"}));
  auto big = checkBeforeMail(limited, 3 * 1024 * 1024, "a@b.example", {"c@d.example"});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "the message is 3.0 MiB; the server takes at most 1.0 MiB");
  EXPECT_EQ(big.error().code(),
            std::error_code(static_cast<int>(Refusal::TooLarge), refusalCategory()));
  // Wrapping must keep the code, since isRefusal looks at nothing else.
  EXPECT_TRUE(isRefusal(big.error().wrap("from")));

  // SIZE without a limit refuses nothing.
  EXPECT_TRUE(checkBeforeMail(ServerOffer{.size = true}, 1ull << 40, "a@b.example", {}));

  // Only a non-ASCII local part needs SMTPUTF8; a domain has its A-label form.
  EXPECT_TRUE(checkBeforeMail(ServerOffer{}, 1, "a@b.example", {"zoe@exämple.de"}));
  // The second recipient is the one refused, which shows that the check goes on past an acceptable
  // first one.
  auto local = checkBeforeMail(ServerOffer{}, 1, "a@b.example", {"c@d.example", "zoë@d.example"});
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message(),
            "the server does not accept the non-ASCII address zoë@d.example (no SMTPUTF8)");
  EXPECT_TRUE(checkBeforeMail(ServerOffer{.smtpUtf8 = true}, 1, "a@b.example", {"zoë@d.example"}));
  EXPECT_FALSE(isRefusal(Error("other")));
}

}  // namespace
}  // namespace postwick
