/*
 * Checks reading, editing and rejoining of messages, mostly by comparing the joined bytes with the
 * expected ones. A small helper reads the input and records a failure if that is refused; the
 * length test calls the reader directly because it needs the error itself. The remaining tests
 * cover folding, group addresses and the search for the plain text part.
 */
#include "mail/submitted_message.h"

#include <string>

#include <gtest/gtest.h>

namespace postwick {
namespace {

SubmittedMessage read(std::string_view text, bool dotEnds = true) {
  // A refused input does not stop the test: the expectation is recorded and an empty message is
  // returned, so the caller's comparisons still run.
  auto message = readSubmittedMessage(text, dotEnds);
  EXPECT_TRUE(message.has_value());
  return message.value_or(SubmittedMessage{});
}

TEST(SubmittedMessage, KeepsEveryByteButTheLineEnds) {
  struct Case {
    std::string in;
    bool dotEnds;
    std::string out;
  };
  const Case cases[] = {
      {"Subject: a\nX-Long: one\n two\n\nbody\n", true,
       "Subject: a\r\nX-Long: one\r\n two\r\n\r\nbody\r\n"},
      {"Subject: a\r\n\r\nbody\r\nno end", true, "Subject: a\r\n\r\nbody\r\nno end\r\n"},
      // A lone dot ends the input unless -i; a dot in a longer line never does.
      {"S: a\n\none\n.\ntwo\n", true, "S: a\r\n\r\none\r\n"},
      {"S: a\n\none\n.\ntwo\n..x\n", false, "S: a\r\n\r\none\r\n.\r\ntwo\r\n..x\r\n"},
      // A body that starts without the empty line gets one.
      {"S: a\nnot a field\nmore\n", true, "S: a\r\n\r\nnot a field\r\nmore\r\n"},
      {"just text\n", true, "\r\njust text\r\n"},
      {"S: caf\xc3\xa9\n\n\xff\xfe\n", true, "S: caf\xc3\xa9\r\n\r\n\xff\xfe\r\n"},
      // A lone CR ends its line too, so none reaches the server bare.
      {"S: a\r\rx\r.\ry", true, "S: a\r\n\r\nx\r\n"},
  };
  // Joining right after reading shows both halves at once: which line ends were replaced, and
  // where the separating empty line was added.
  for (const Case& c : cases) {
    EXPECT_EQ(messageBytes(read(c.in, c.dotEnds)), c.out) << c.in;
  }
}

TEST(SubmittedMessage, RefusesALineOver998OctetsByItsNumber) {
  const std::string ok(998, 'x');
  EXPECT_TRUE(readSubmittedMessage("S: a\r\n\r\n" + ok + "\r\n", true));
  auto refused = readSubmittedMessage("S: a\n\nfine\n" + ok + "y\n", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().longLine, 4u);
  EXPECT_EQ(refused.error().message(), "line 4 is longer than 998 octets");
  // Past the ending dot nothing is read.
  EXPECT_TRUE(readSubmittedMessage("S: a\n\n.\n" + ok + "y\n", true));
}

TEST(SubmittedMessage, EditsOnlyTheFieldsTheyName) {
  SubmittedMessage message = read("To: a@x.org\nBCC: b@x.org,\n c@x.org\nSubject: hi\n\nbody\n");
  // The lookup ignores case and joins the folded lines, with the continuation's blank kept after
  // the comma.
  EXPECT_EQ(fieldValues(message, "bcc"), std::vector<std::string>{"b@x.org, c@x.org"});
  removeFields(message, "Bcc");
  addField(message, "Date", "Sun, 3 Jan 2027 06:40:06 +0000");
  // Matching "to" rewrites the field in place under its written name "To", so it stays first while
  // the added Date goes last.
  rewriteFields(message, "to", [](const std::string& value) -> std::optional<std::string> {
    return value + ", d@x.org";
  });
  // Returning nullopt must leave the raw text of Subject untouched.
  rewriteFields(message, "Subject",
                [](const std::string&) { return std::optional<std::string>(); });
  EXPECT_EQ(messageBytes(message),
            "To: a@x.org, d@x.org\r\nSubject: hi\r\nDate: Sun, 3 Jan 2027 06:40:06 +0000\r\n"
            "\r\nbody\r\n");
}

TEST(SubmittedMessage, FoldsALongRewrittenListAtItsCommas) {
  std::string list;
  for (int i = 0; i < 12; ++i)
    list += (i ? ", " : "") + std::string("someone") + std::to_string(i) + "@example.org";
  // Yields four lines of 69, 66, 66 and 67 octets with three addresses on each.
  std::string field = foldedField("To", list);
  std::size_t start = 0;
  while (start < field.size()) {
    std::size_t end = field.find("\r\n", start);
    EXPECT_LE(end - start, 78u);
    start = end + 2;
  }
  SubmittedMessage message;
  message.fields.push_back({"To", field});
  // Unfolding must give back the exact list, so the folds may add or lose no blank.
  EXPECT_EQ(fieldValues(message, "To").front(), list);
}

TEST(SubmittedMessage, HeaderRecipientsReduceGroupsToTheirMembers) {
  EXPECT_EQ(headerRecipients("Ann <a@x.org>, \"Doe, B\" <b@x.org>"),
            (std::vector<std::string>{"Ann <a@x.org>", "\"Doe, B\" <b@x.org>"}));
  EXPECT_EQ(headerRecipients("team: a@x.org, b@x.org;, c@x.org"),
            (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));
  EXPECT_TRUE(headerRecipients("undisclosed-recipients:;").empty());
  // The colon is inside quotes and therefore does not end a group name.
  EXPECT_EQ(headerRecipients("\"a:b\" <root>"), std::vector<std::string>{"\"a:b\" <root>"});
}

TEST(SubmittedMessage, PlainTextPartOfSimpleAndMultipartMessages) {
  EXPECT_EQ(plainTextPart(read("Subject: a\n\nhello\n")), "hello\n");
  EXPECT_EQ(plainTextPart(read("Content-Type: text/html\n\n<p>x</p>\n")), "");
  const std::string multipart =
      "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\n"
      "Content-Type: multipart/alternative; boundary=b2\n\n--b2\n"
      "Content-Type: text/plain; charset=utf-8\n\nplain words\n--b2\n"
      "Content-Type: text/html\n\n<p>html</p>\n--b2--\n--b1\n"
      "Content-Type: application/pdf\n\nPDF\n--b1--\n";
  // The search skips the preamble, enters the nested b2 part and stops at its first leaf. The
  // result has no final LF, because the line end before a delimiter belongs to the delimiter.
  EXPECT_EQ(plainTextPart(read(multipart)), "plain words");
}

}  // namespace
}  // namespace postwick
