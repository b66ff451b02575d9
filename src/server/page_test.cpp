/*
 * Checks the built-in page against the security policy sent with it, so that an edit to one
 * without the other shows up here. The inline style and script are cut out of the page text,
 * hashed anew and looked up in the policy. Further tests scan the markup for banned strings and
 * compare the answer's headers and body.
 */
#include "server/page.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "server/web_page.h"

namespace postwick {
namespace {

std::string between(std::string_view text, std::string_view open, std::string_view close) {
  size_t start = text.find(open);
  // This search also starts at the beginning of the text, so the first closing tag has to follow
  // the first opening one.
  size_t end = text.find(close);
  if (start == std::string_view::npos || end == std::string_view::npos) return {};
  start += open.size();
  return std::string(text.substr(start, end - start));
}

// "'sha256-<base64>'" of `text`, as a browser computes it for an inline element.
std::string cspHash(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters: 32 digest bytes give 4 * 11 =
  // 44, and one more holds the NUL that EVP_EncodeBlock appends. The resize below drops it.
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                static_cast<int>(length));
  encoded.resize(static_cast<size_t>(written));
  return "'sha256-" + encoded + "'";
}

TEST(Page, PolicyAdmitsExactlyTheInlineStyleAndScript) {
  std::string page(indexHtml());
  std::string policy(pageSecurityPolicy());
  std::string style = between(page, "<style>", "</style>");
  std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  // With the directive name in front and the semicolon behind, the hash has to be the only source
  // listed.
  EXPECT_NE(policy.find("style-src " + cspHash(style) + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src " + cspHash(script) + ";"), std::string::npos) << policy;
  for (const char* directive :
       {"default-src 'none'", "connect-src 'self'", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  }
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

TEST(Page, MarkupHasNoInlineHandlersStylesOrOutsideResources) {
  std::string page(indexHtml());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  for (const char* banned :
       {" style=", " onclick", " onload", " onsubmit", " onchange", "http://", "<link", "<img",
        "src=", "innerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  // One style sheet and one script, the ones the policy names.
  EXPECT_EQ(page.find("<style>"), page.rfind("<style"));
  // The backward search leaves out the closing bracket, so a later tag with attributes fails too.
  EXPECT_EQ(page.find("<script>"), page.rfind("<script"));
}

TEST(Page, AnswerCarriesThePageAndItsHeaders) {
  httplib::Response response;
  answerPage(response);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, indexHtml());
  EXPECT_EQ(response.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response.get_header_value("Content-Security-Policy"), pageSecurityPolicy());
  EXPECT_EQ(response.get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(response.get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.get_header_value("Referrer-Policy"), "no-referrer");
}

}  // namespace
}  // namespace postwick
