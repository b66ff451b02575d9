/*
 * Composes messages with a fixed clock, scripted random draws and a media type path that does not
 * exist, so that whole messages can be compared byte for byte. Small builders give one plain
 * request, its config and its expected header block. Tests change single fields and pass the
 * result to compose(), which expects success, or straight to composeMessage when they want an
 * error or another environment. Attachments are mostly real files in a scratch folder.
 */
#include "mail/composer.h"

#include <sys/stat.h>

#include <deque>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/test_support.h"
#include "mail/base64.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

constexpr std::time_t kNow = 1738332309;  // 2025-01-31T14:05:09Z
const std::string kMsgId(32, 'a');
const std::string kB(60, 'b');  // second draw: the mixed boundary when there are files
const std::string kT(60, 'c');  // last draw: the alternative boundary

// Hands out 32 a's, then 60 b's, then 60 c's, checking the sizes asked for.
struct FakeRandom {
  std::deque<std::pair<std::size_t, std::string>> draws;
  Result<std::string> operator()(std::size_t n) {
    EXPECT_FALSE(draws.empty());
    auto [size, hex] = draws.front();
    // The Message-ID draw and the boundary draws differ in size, so swapping them fails here.
    EXPECT_EQ(n, size);
    draws.pop_front();
    return hex;
  }
};

ComposeEnv env(bool files, bool alternative) {
  // Held by a shared pointer, so copies of the function in ComposeEnv still take from one queue.
  auto random = std::make_shared<FakeRandom>();
  random->draws.push_back({16, kMsgId});
  if (files) random->draws.push_back({30, files ? kB : kT});
  // Without files the alternative boundary is the second draw and gets the b's; with files it is
  // the third and gets the c's.
  if (alternative) random->draws.push_back({30, files ? kT : kB});
  // No table: every attachment is of the unknown type unless a test gives one.
  return ComposeEnv{kNow, [random](std::size_t n) { return (*random)(n); }, "/nonexistent/types"};
}

Config config() {
  Config c;
  c.Host = "smtp.example.org";
  c.From = "me@example.org";
  return c;
}

std::string headers(std::string_view from = "From: me@example.org") {
  return std::string(from) +
         "\r\nTo: a@x.test, b@y.test\r\nSubject: Hello\r\nDate: " + rfc5322Date(kNow) +
         "\r\nMessage-ID: <" + kMsgId + "@example.org>\r\nMIME-Version: 1.0\r\n";
}

SendRequest request() {
  SendRequest r;
  r.To = {"a@x.test", "b@y.test"};
  r.Bcc = {"hidden@z.test"};
  r.Subject = "Hello";
  return r;
}

// Works out the draws by the same conditions as prepareMessage. A failure is reported here and
// yields an empty string, which lets the caller go on.
std::string compose(const SendRequest& r, const Config& c = config()) {
  bool alternative = !r.Body.empty() && !r.HTML.empty();
  auto message = composeMessage(c, r, env(!r.Files.empty(), alternative));
  EXPECT_TRUE(message) << message.error().message();
  return message.value_or("");
}

TEST(Composer, SinglePartForms) {
  SendRequest r = request();
  // With neither body set there is still a text/plain entity, with empty content.
  EXPECT_EQ(compose(r), headers() + "Content-Type: text/plain; charset=utf-8\r\n\r\n");
  r.Body = "line 1\nline 2\n.dot";
  // ASCII text goes through untouched: no Content-Transfer-Encoding line, bare line feeds kept,
  // and the leading dot not doubled, as that is a matter of SMTP transfer.
  EXPECT_EQ(compose(r),
            headers() + "Content-Type: text/plain; charset=utf-8\r\n\r\nline 1\nline 2\n.dot");
  r.Body.clear();
  r.HTML = "<p>hi</p>";
  EXPECT_EQ(compose(r), headers() + "Content-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>");
}

TEST(Composer, AlternativeBody) {
  SendRequest r = request();
  r.Body = "plain";
  r.HTML = "<b>html</b>";
  EXPECT_EQ(compose(r), headers() + "Content-Type: multipart/alternative; boundary=" + kB +
                            "\r\n\r\n--" + kB +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n--" + kB +
                            "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<b>html</b>\r\n--" +
                            kB + "--\r\n");
}

TEST(Composer, MixedBodyWithAlternativeAndAttachment) {
  ScratchDir dir;
  // 55 bytes make one full line of 54, which is 72 characters, and leave one byte, which encodes
  // as "eA==".
  spit(dir / "data.bin", std::string(55, 'x'));
  SendRequest r = request();
  r.Body = "plain";
  r.HTML = "<b>html</b>";
  r.Files = {{dir / "data.bin", ""}};
  std::string line72 = base64(std::string(54, 'x'));
  ASSERT_EQ(line72.size(), 72u);
  // The inner closing delimiter ends with a line break and the next outer delimiter brings its
  // own, hence the empty line between them.
  EXPECT_EQ(compose(r),
            headers() + "Content-Type: multipart/mixed; boundary=" + kB + "\r\n\r\n" + "--" + kB +
                "\r\nContent-Type: multipart/alternative; boundary=" + kT +
                "\r\n\r\n"
                "--" +
                kT +
                "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
                "--" +
                kT +
                "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<b>html</b>\r\n"
                "--" +
                kT +
                "--\r\n"
                "\r\n--" +
                kB +
                "\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream\r\n"
                "\r\n" +
                line72 + "\r\neA==\r\n--" + kB + "--\r\n");
}

TEST(Composer, MixedBodyFirstPartFollowsTheBodies) {
  ScratchDir dir;
  // 54 bytes fill one line exactly, so the only line break after the content is the delimiter's
  // own.
  spit(dir / "a.bin", std::string(54, 'x'));
  spit(dir / "empty", "");
  auto attachment = [&](std::string_view name, std::string_view content) {
    return "Content-Disposition: attachment; filename=\"" + std::string(name) +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Type: "
           "application/octet-stream\r\n\r\n" +
           std::string(content);
  };
  const std::string head =
      headers() + "Content-Type: multipart/mixed; boundary=" + kB + "\r\n\r\n--" + kB + "\r\n";
  // The files' parts are the same whether nothing, a text or an HTML body stands before them. The
  // empty file has its header lines, no content, and then the closing delimiter.
  const std::string files = attachment("shown.bin", base64(std::string(54, 'x'))) + "\r\n--" + kB +
                            "\r\n" + attachment("empty", "") + "\r\n--" + kB + "--\r\n";
  SendRequest r = request();
  r.Files = {{dir / "a.bin", "shown.bin"}, {dir / "empty", ""}};
  EXPECT_EQ(compose(r), head + files);
  r.Body = "plain";
  EXPECT_EQ(compose(r), head + "Content-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n--" + kB +
                            "\r\n" + files);
  r.Body.clear();
  r.HTML = "<i>x</i>";
  EXPECT_EQ(compose(r), head + "Content-Type: text/html; charset=utf-8\r\n\r\n<i>x</i>\r\n--" + kB +
                            "\r\n" + files);
}

TEST(Composer, AttachmentTypeComesFromTheTableByTheShownName) {
  ScratchDir dir;
  spit(dir / "types", "image/png\tpng\ntext/csv\tcsv\n");
  spit(dir / "a", "x");
  SendRequest r = request();
  // One file under three names: its path has no extension, so the type can only come from the
  // shown name. "Photo.PNG" also shows that the extension's case is ignored.
  r.Files = {{dir / "a", "Photo.PNG"}, {dir / "a", "rows.csv"}, {dir / "a", "x.unknown"}};
  ComposeEnv e = env(true, false);
  e.mediaTypesPath = dir / "types";
  auto message = composeMessage(config(), r, e);
  ASSERT_TRUE(message) << message.error().message();
  auto typeAfter = [&](std::string_view name) {
    std::size_t at = message->find(name);
    // 14 is the length of "Content-Type: ". The search starts at the name, which stands in the
    // part's Content-Disposition line, and so skips the types of the message and of earlier parts.
    std::size_t type = message->find("Content-Type: ", at) + 14;
    return message->substr(type, message->find("\r\n", type) - type);
  };
  EXPECT_EQ(typeAfter("Photo.PNG"), "image/png");
  EXPECT_EQ(typeAfter("rows.csv"), "text/csv");
  EXPECT_EQ(typeAfter("x.unknown"), "application/octet-stream");
}

TEST(Composer, LargeFileIsEncodedAcrossReadChunksInWholeLines) {
  ScratchDir dir;
  std::string content;
  // 442385 bytes: 8192 full lines and 17 bytes more, which make a last line of 24 characters. The
  // pattern repeats after 251 bytes, which shares no factor with 54, so neighbouring lines differ
  // and a lost or swapped one would show.
  for (std::size_t i = 0; i < 54 * 4096 * 2 + 17; ++i) content += static_cast<char>(i * 7919 % 251);
  spit(dir / "big", content);
  SendRequest r = request();
  r.Files = {{dir / "big", ""}};
  std::string message = compose(r);
  // The content starts after the empty line that ends the part's header and stops before the
  // closing delimiter's own line break.
  std::size_t start = message.find("\r\n\r\n", message.find("Content-Disposition")) + 4;
  std::size_t end = message.rfind("\r\n--" + kB + "--\r\n");
  std::string_view encoded(message.data() + start, end - start);
  std::string joined;
  for (std::size_t at = 0; at < encoded.size();) {
    // The last line has no line break inside `encoded`; find gives npos there and min turns it
    // into the end.
    std::size_t eol = std::min(encoded.find("\r\n", at), encoded.size());
    std::size_t length = eol - at;
    // Only the last line may be shorter than 72 characters.
    if (eol < encoded.size()) {
      EXPECT_EQ(length, 72u) << "line at " << at;
    }
    joined.append(encoded.substr(at, length));
    at = eol + 2;
  }
  EXPECT_EQ(joined, base64(content));
}

TEST(Composer, SenderLineAndMessageIdDomain) {
  SendRequest r = request();
  Config c = config();
  c.SenderName = "Jane Doe";
  EXPECT_TRUE(compose(r, c).starts_with("From: Jane Doe <me@example.org>\r\nTo: "));
  // An unquoted comma would separate two addresses, so this name must come out in quotes.
  c.SenderName = "Doe, Jane";
  EXPECT_TRUE(compose(r, c).starts_with("From: \"Doe, Jane\" <me@example.org>\r\n"));
  // The request's sender wins; a sender without a domain gives localhost.
  for (auto [from, id] : {std::pair{"noreply", "@localhost>"},
                          {"odd@", "@localhost>"},
                          {"x@other.test", "@other.test>"}}) {
    r.From = from;
    std::string message = compose(r, c);
    EXPECT_NE(message.find("<" + std::string(from) + ">\r\n"), std::string::npos) << from;
    EXPECT_NE(message.find("Message-ID: <" + kMsgId + id + "\r\n"), std::string::npos) << from;
  }
}

TEST(Composer, TheTrackingTokenIsTheMessageIdAndWithABounceAddressAHeader) {
  // 32 hex digits, the same form as a 16-byte draw.
  const std::string token = "3f9c0a1b2c3d4e5f60718293a4b5c6d7";
  SendRequest r = request();
  r.TrackingToken = token;
  r.Headers = {{"List-Unsubscribe", "<https://t.example/u>"}};
  auto plain = [&](const Config& c) {
    // No random draw for the Message-ID: only the token.
    auto message = composeMessage(c, r, ComposeEnv{kNow, nullptr, "/nonexistent/types"});
    EXPECT_TRUE(message) << message.error().message();
    return message.value_or("");
  };
  const std::string without = plain(config());
  EXPECT_NE(without.find("\r\nMessage-ID: <" + token + "@example.org>\r\nList-Unsubscribe: "),
            std::string::npos)
      << without;
  EXPECT_EQ(without.find("X-Postwick-Token"), std::string::npos);
  Config c = config();
  c.BounceAddress = "bounces@example.org";
  EXPECT_NE(plain(c).find("\r\nMessage-ID: <" + token +
                          "@example.org>\r\nX-Postwick-Token: " + token + "\r\nList-Unsubscribe: "),
            std::string::npos);
  // Anything but a token of ours keeps a random Message-ID and adds no header.
  r.TrackingToken = "not\r\na token";
  // The malformed token is ignored rather than refused: the message still composes, with the a's
  // drawn for its Message-ID.
  const std::string odd = compose(r, c);
  EXPECT_NE(odd.find("Message-ID: <" + kMsgId + "@example.org>"), std::string::npos);
  EXPECT_EQ(odd.find("X-Postwick-Token"), std::string::npos);
}

TEST(Composer, EncodesNonAsciiHeaders) {
  ScratchDir dir;
  spit(dir / "résumé.pdf", "%PDF");
  SendRequest r = request();
  // Seven bytes of UTF-8, which Base64 turns into the twelve characters expected below.
  r.Subject = "Grüße";
  r.Files = {{dir / "résumé.pdf", ""}};
  Config c = config();
  c.SenderName = "Zoë";
  std::string message = compose(r, c);
  EXPECT_TRUE(message.starts_with("From: =?UTF-8?B?Wm/Dqw==?= <me@example.org>\r\n"));
  EXPECT_NE(message.find("\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos);
  // The line of 93 characters folds between its parameters.
  EXPECT_NE(message.find("\r\nContent-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9"
                         ".pdf;\r\n filename=\"r_sum_.pdf\"\r\n"),
            std::string::npos);
}

TEST(Composer, AttachmentErrors) {
  ScratchDir dir;
  spit(dir / "ten", std::string(10, 'x'));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  // Size 0 to every check, but endless (/dev/zero) or blocking (a FIFO) to read.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<Attachment> files;
    std::int64_t maxSize;
    std::string error;  // empty: composes
  };
  // A limit equal to the size passes, 0 and -1 mean no limit, and 9 is too small for 10 bytes. The
  // size error names the file as shown; the others give its path.
  const Case cases[] = {
      {{{dir / "ten", ""}}, 10, ""},
      {{{dir / "ten", ""}}, 0, ""},
      {{{dir / "ten", ""}}, -1, ""},
      {{{dir / "ten", ""}}, 9, "file ten (10 B) exceeds max size 9 B"},
      {{{dir / "ten", "shown.txt"}}, 9, "file shown.txt (10 B) exceeds max size 9 B"},
      {{{dir / "ten", ""}, {dir / "missing", ""}},
       0,
       "stat " + dir / "missing" + ": No such file or directory"},
      {{{dir / "folder", ""}}, 0, "reading " + dir / "folder" + ": Is a directory"},
      {{{"/dev/zero", ""}}, 1000, "reading /dev/zero: not a regular file"},
      {{{dir / "fifo", ""}}, 0, "reading " + dir / "fifo" + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SendRequest r = request();
    r.Files = c.files;
    r.MaxSize = c.maxSize;
    auto message = composeMessage(config(), r, env(true, false));
    if (c.error.empty()) {
      EXPECT_TRUE(message) << message.error().message();
    } else {
      ASSERT_FALSE(message) << c.error;
      EXPECT_EQ(message.error().message(), c.error);
    }
  }
}

TEST(Composer, RefusesHeaderValuesWithLineBreaks) {
  // Passed through as it is, the text after the line break would become a header line of its own.
  const std::string injected = "x\r\nBcc: victim@evil.test";
  struct Case {
    std::function<void(SendRequest&, Config&)> set;
    std::string error;
  };
  const std::string broken = ": contains a line break or NUL byte";
  // Bad addresses are quoted in the error with the line break escaped; other values are named by
  // their label only. The NUL case gives the length 8, as the string would otherwise end at "nul".
  const Case cases[] = {
      {[&](SendRequest& r, Config&) { r.Subject = injected; }, "invalid subject" + broken},
      {[&](SendRequest& r, Config&) { r.To.push_back(injected); },
       R"(invalid address "x\r\nBcc: victim@evil.test")"},
      {[&](SendRequest& r, Config&) { r.Bcc.push_back("a\nb"); }, R"(invalid address "a\nb")"},
      {[&](SendRequest& r, Config&) { r.From = injected; }, "invalid sender address" + broken},
      {[&](SendRequest&, Config& c) { c.From = injected; }, "invalid sender address" + broken},
      {[&](SendRequest&, Config& c) { c.SenderName = injected; }, "invalid sender name" + broken},
      {[&](SendRequest& r, Config&) {
         // Refused for its shown name before any file is opened, so the path need not exist.
         r.Files = {{"/etc/hostname", "a\nb.txt"}};
       },
       "invalid attachment name" + broken},
      {[&](SendRequest& r, Config&) { r.Subject = std::string("nul\0here", 8); },
       "invalid subject" + broken},
  };
  for (const Case& c : cases) {
    // Both start fresh, so a case has just its own bad value.
    SendRequest r = request();
    Config conf = config();
    c.set(r, conf);
    auto message = composeMessage(conf, r, env(!r.Files.empty(), false));
    ASSERT_FALSE(message) << c.error;
    EXPECT_EQ(message.error().message(), c.error);
  }
}

TEST(Composer, AddressHeadersKeepDisplayFormsAndEncodeNames) {
  SendRequest r = request();
  r.To = {"Ann <ann@x.test>", "\"Doe, Bo\" <bo@x.test>"};
  r.Cc = {"Zoë <zoe@x.test>"};
  // The trailing comma and space must not add an empty item to the Reply-To line.
  r.ReplyTo = "r@x.test, ";
  const std::string message = compose(r);
  // One search across the three lines also fixes their order.
  EXPECT_NE(message.find("\r\nTo: Ann <ann@x.test>, \"Doe, Bo\" <bo@x.test>\r\n"
                         "Cc: =?UTF-8?B?Wm/Dqw==?= <zoe@x.test>\r\nReply-To: r@x.test\r\n"),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace postwick
