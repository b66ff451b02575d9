#include "mail/header_encoding.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mail/base64.h"

namespace postwick {
namespace {

TEST(HeaderEncoding, RefusesValuesThatWouldStartAHeaderLine) {
  using namespace std::literals;
  for (std::string_view bad : {"a\r\nBcc: x@y"sv, "a\nb"sv, "a\rb"sv, "a\0b"sv}) {
    auto status = checkHeaderValue("subject", bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "invalid subject: contains a line break or NUL byte");
  }
  EXPECT_TRUE(checkHeaderValue("subject", "tabs\tand \"quotes\" are fine"));
}

TEST(HeaderEncoding, SubjectIsPlainOrEncodedWords) {
  EXPECT_EQ(encodeHeaderText("Report: Q1 (final) =?x?="), "Report: Q1 (final) =?x?=");
  EXPECT_EQ(encodeHeaderText("Grüße"), "=?UTF-8?B?R3LDvMOfZQ==?=");
  EXPECT_EQ(encodeHeaderText("bell\x07"), "=?UTF-8?B?YmVsbAc=?=");
  // 41 ASCII bytes then a 2-byte character: the character moves to the next
  // word whole, each word holds at most 42 bytes, within the 75-character limit
  // and short enough for "Subject: " and a word to fit a line of 78.
  std::string text = std::string(41, 'a') + "é" + std::string(50, 'b');
  auto word = [](std::string_view bytes) { return "=?UTF-8?B?" + base64(bytes) + "?="; };
  EXPECT_EQ(encodeHeaderText(text), word(std::string(41, 'a')) + "\r\n " +
                                        word("é" + std::string(40, 'b')) + "\r\n " +
                                        word(std::string(10, 'b')));
  EXPECT_LE(std::string("Subject: ").size() + word(std::string(42, 'b')).size(), 78u);
}

// Found by fuzz/header_encoding_fuzz: a word in the form of an encoded-word,
// written as it is, reads back as the text it encodes.
TEST(HeaderEncoding, WordsShapedLikeEncodedWordsAreEncoded) {
  auto words = [](std::string_view bytes) { return "=?UTF-8?B?" + base64(bytes) + "?="; };
  const std::pair<std::string_view, bool> texts[] = {
      {"=?UTF-8?B?QQ==?=", true},
      {"Re: =?x?q?a?=\tnext", true},
      {"=?x?B?"
       "?=",
       true},                        // split: "??=" would read as a trigraph
      {"=?x?=", false},              // no encoding part
      {"=??B?QQ==?=", false},        // no charset
      {"a=?UTF-8?B?QQ==?=", false},  // not a word of its own
      {"=?UTF-8?B?Q?Q==?=", false},
  };
  for (auto [text, encoded] : texts) {
    EXPECT_EQ(encodeHeaderText(text), encoded ? words(text) : std::string(text)) << text;
    EXPECT_EQ(encodeDisplayName(text), encoded ? words(text) : std::string(text)) << text;
  }
  EXPECT_EQ(encodeDisplayName("Doe, =?UTF-8?B?QQ==?="), words("Doe, =?UTF-8?B?QQ==?="));
}

TEST(HeaderEncoding, DisplayNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Jane Doe", "Jane Doe"},
      {"Doe, Jane", "\"Doe, Jane\""},
      {"J. \"JD\" Doe <x>", "\"J. \\\"JD\\\" Doe <x>\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"Zoë, Ltd", "=?UTF-8?B?Wm/DqywgTHRk?="},
  };
  for (auto [name, encoded] : cases) EXPECT_EQ(encodeDisplayName(name), encoded) << name;
}

TEST(HeaderEncoding, HeaderLinesFoldAt78WhereTheyCan) {
  const std::string words = "Subject: " + std::string(58, 's') + " two three four";
  EXPECT_EQ(foldHeader(words), "Subject: " + std::string(58, 's') + " two three\r\n four");
  // No blank within 78: the fold comes at the first one after; none at all: whole.
  const std::string longWord(100, 'w');
  EXPECT_EQ(foldHeader("Subject: " + longWord + " tail"), "Subject: " + longWord + "\r\n tail");
  EXPECT_EQ(foldHeader("Subject: " + longWord), "Subject: " + longWord);
  // Never inside a quoted string, never leaving a line of blanks, never after the name alone.
  const std::string quoted =
      "From: \"" + std::string(40, 'n') + " " + std::string(40, 'm') + "\" <me@example.org>";
  EXPECT_EQ(foldHeader(quoted), "From: \"" + std::string(40, 'n') + " " + std::string(40, 'm') +
                                    "\"\r\n <me@example.org>");
  EXPECT_EQ(foldHeader("Subject: " + longWord + "   "), "Subject: " + longWord + "   ");
  EXPECT_EQ(foldHeader("Subject: " + longWord.substr(0, 90)), "Subject: " + longWord.substr(0, 90));
  // Lines already folded are folded each on its own.
  const std::string encoded = encodeHeaderText(std::string(100, 'e') + "é");
  EXPECT_EQ(foldHeader("Subject: " + encoded), "Subject: " + encoded);
  for (std::string_view line : split(foldHeader("Subject: " + encoded), '\n')) {
    EXPECT_LE(line.size(), 79u);  // with its CR
  }
}

TEST(HeaderEncoding, FileNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report final.pdf", "filename=\"report final.pdf\""},
      {"it's (v2).txt", "filename=\"it's (v2).txt\""},
      {"résumé.pdf", "filename*=UTF-8''r%C3%A9sum%C3%A9.pdf; filename=\"r_sum_.pdf\""},
      {"say \"hi\".txt", "filename*=UTF-8''say%20%22hi%22.txt; filename=\"say _hi_.txt\""},
      {"a\\b;c", "filename*=UTF-8''a%5Cb%3Bc; filename=\"a_b;c\""},
  };
  for (auto [name, params] : cases) EXPECT_EQ(fileNameParams(name), params) << name;
}

TEST(HeaderEncoding, OverlongValuesAreFolded) {
  std::string longSubject(kMaxUnfoldedValue, 'a');
  EXPECT_EQ(encodeHeaderText(longSubject), longSubject);
  std::string folded = encodeHeaderText(longSubject + "b");
  EXPECT_TRUE(folded.starts_with("=?UTF-8?B?"));
  for (std::size_t start = 0; start < folded.size();) {
    std::size_t end = folded.find("\r\n", start);
    EXPECT_LE((end == std::string::npos ? folded.size() : end) - start, 76u);
    if (end == std::string::npos) break;
    start = end + 2;
  }

  // Display names too, plain or quoted, once the written form passes the limit.
  const std::string plainName(kMaxUnfoldedValue, 'n');
  EXPECT_EQ(encodeDisplayName(plainName), plainName);
  EXPECT_TRUE(encodeDisplayName(plainName + "n").starts_with("=?UTF-8?B?"));
  const std::string quotable = std::string(kMaxUnfoldedValue - 3, 'n') + ",";
  EXPECT_EQ(encodeDisplayName(quotable), "\"" + quotable + "\"");
  EXPECT_TRUE(encodeDisplayName(quotable + "\"").starts_with("=?UTF-8?B?"));

  EXPECT_EQ(addressList({"a@x", "", "b@x"}), "a@x, , b@x");
  std::vector<std::string> many(40, std::string(30, 'r') + "@example.com");
  std::string list = addressList(many);
  EXPECT_EQ(list.find(", "), std::string::npos);
  EXPECT_EQ(list.substr(0, 47), many[0] + ",\r\n " + many[1].substr(0, 1));
}

}  // namespace
}  // namespace postwick
