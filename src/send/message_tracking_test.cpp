#include "send/message_tracking.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

SendRequest apply(const Config& config, const SendInput& input) {
  SendRequest request;
  request.Body = input.body;
  request.HTML = input.html;
  applyMessageTracking(config, input, "T", request);
  return request;
}

TEST(MessageTracking, UnsubscribeHeadersFollowTheAddress) {
  Config config;
  SendInput input;
  input.listUnsubscribe = true;
  input.noFooter = true;
  EXPECT_EQ(apply(config, input).Headers,
            (Headers{{"List-Unsubscribe", "<http://localhost:5090/u/T>"}}));
  config.TrackingURL = "HTTPS://t.example/pw/";
  config.UnsubscribeMailto = "out@example.org";
  EXPECT_EQ(apply(config, input).Headers,
            (Headers{{"List-Unsubscribe", "<HTTPS://t.example/pw/u/T>, <mailto:out@example.org>"},
                     {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"}}));
  input.listUnsubscribe = false;
  EXPECT_TRUE(apply(config, input).Headers.empty());
}

TEST(MessageTracking, FooterUnlessABodyNamesTheAddress) {
  Config config;
  config.TrackingURL = "https://t.example";
  SendInput input;
  input.listUnsubscribe = true;
  input.noTrack = true;
  input.body = "Hi";
  input.html = "<p>Hi</p></body>";
  SendRequest out = apply(config, input);
  EXPECT_EQ(out.Body, "Hi\n-- \nUnsubscribe: https://t.example/u/T\n");
  EXPECT_EQ(out.HTML,
            "<p>Hi</p><p style=\"font-size:12px;color:#888888\"><a "
            "href=\"https://t.example/u/T\">Unsubscribe</a></p>\n</body>");
  input.html = "<a href=\"https://t.example/u/T\">leave</a>";
  out = apply(config, input);
  EXPECT_EQ(out.Body, "Hi");
  EXPECT_EQ(out.HTML, input.html);
  // A message without bodies gets the plain footer alone.
  input.body.clear();
  input.html.clear();
  EXPECT_EQ(apply(config, input).Body, "-- \nUnsubscribe: https://t.example/u/T\n");
}

TEST(MessageTracking, LinksAndPixelUnlessNoTrack) {
  Config config;
  config.TrackingURL = "https://t.example";
  SendInput input;
  input.html = "<a href=\"https://a.example/\">a</a>";
  input.trackLinks = true;
  SendRequest out = apply(config, input);
  EXPECT_EQ(out.HTML,
            "<a href=\"https://t.example/c/T/0\">a</a><img src=\"https://t.example/track/open/T\" "
            "width=\"1\" height=\"1\" style=\"display:none\"/>");
  EXPECT_EQ(out.Links, std::vector<std::string>{"https://a.example/"});
  input.noTrack = true;
  out = apply(config, input);
  EXPECT_EQ(out.HTML, input.html);
  EXPECT_TRUE(out.Links.empty());
}

}  // namespace
}  // namespace postwick
