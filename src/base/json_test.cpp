/*
 * Checks the JSON dialect from string escaping up through the streaming writer and the encoding of
 * whole values, then the parser's messages and the field readers. Written forms are compared in
 * full, so a change in escaping, indentation or key order shows here. Each test builds its own
 * values and depends on no other.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

std::string asJsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonString, EscapesLikeTheFilesAndAnswersNeed) {
  // The NUL case passes its length, since a plain literal would end at the zero byte. Invalid
  // UTF-8 gives one U+FFFD for each refused byte: the two bytes of a cut sequence give two, the
  // three of an encoded surrogate give three.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {"quote \" back \\ slash", R"("quote \" back \\ slash")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\xac",
       "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\xac\""},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut \xe2\x9c", R"("cut \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(asJsonString(c.in), c.out) << c.in;
}

TEST(JsonWriter, IndentedAndCompactForms) {
  for (auto style : {JsonStyle::Indented, JsonStyle::Compact}) {
    JsonWriter w(style);
    w.beginArray();
    w.beginObject();
    // A list counts as the one value that completes its key.
    w.key("to"), w.value(std::vector<std::string>{"a", "b"});
    w.key("files"), w.null();
    w.key("empty"), w.value(std::vector<std::string>{});
    w.key("n"), w.value(std::int64_t{-3});
    w.key("ok"), w.value(true);
    w.endObject();
    // An object without members closes on its own line as {} even when indented, like the empty
    // list above.
    w.beginObject();
    w.endObject();
    w.endArray();
    if (style == JsonStyle::Indented) {
      EXPECT_EQ(w.text(),
                "[\n  {\n    \"to\": [\n      \"a\",\n      \"b\"\n    ],\n    \"files\": null,\n"
                "    \"empty\": [],\n    \"n\": -3,\n    \"ok\": true\n  },\n  {}\n]");
    } else {
      EXPECT_EQ(w.text(), R"([{"to":["a","b"],"files":null,"empty":[],"n":-3,"ok":true},{}])");
    }
  }
}

TEST(EncodeJson, SortedOrInsertionOrder) {
  // The keys are given as to, ok, error and must come out sorted; the ordered value below keeps
  // its given order.
  Json sorted = {{"to", "x"}, {"ok", true}, {"error", "<no>"}};
  EXPECT_EQ(encodeJson(sorted, JsonStyle::Compact),
            R"({"error":"\u003cno\u003e","ok":true,"to":"x"})");
  OrderedJson ordered = {{"to", "x"}, {"ok", true}};
  EXPECT_EQ(encodeJson(ordered, JsonStyle::Compact), R"({"to":"x","ok":true})");
}

TEST(ParseJson, ReportsTheFault) {
  // In turn: no input, an unclosed object, text after the value, a comma before the bracket and a
  // cut literal.
  for (std::string_view bad : {"", "{", "{} x", "[1,]", "nul"}) {
    auto parsed = parseJson(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().message().find("parse error"), std::string::npos)
        << parsed.error().message();
  }
  EXPECT_NE(parseJson("").error().message().find("unexpected end of input"), std::string::npos);
  EXPECT_TRUE(parseJson(" {\"a\": [1, null]} \n"));
  // A number too large for a double is a fault to report, not an exception.
  EXPECT_EQ(parseJson("[1e999]").error().message(), "number overflow parsing '1e999'");
}

TEST(ReadField, ExactThenCaseInsensitiveAndTypeErrors) {
  // Json sorts its keys, so "HOST" stands before "host"; a search that only ignored case would
  // find "upper" first. "PORT" has no exact match for "port" and is found by the second,
  // case-blind search.
  Json object =
      Json::parse(R"({"HOST":"upper","host":"exact","PORT":25,"files":null,"list":[],"n":"x"})");
  std::string host;
  ASSERT_TRUE(readField(object, "host", host));
  EXPECT_EQ(host, "exact");
  int port = 0;
  ASSERT_TRUE(readField(object, "port", port));
  EXPECT_EQ(port, 25);

  // Starts with a list so that the reset to nullopt by null can be seen; the next one starts as
  // nullopt so that an empty list can be told from null.
  std::optional<std::vector<std::string>> files{std::vector<std::string>{"keep"}};
  ASSERT_TRUE(readField(object, "files", files));
  EXPECT_FALSE(files.has_value());
  std::optional<std::vector<std::string>> list;
  ASSERT_TRUE(readField(object, "list", list));
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());

  std::string absent = "unchanged";
  ASSERT_TRUE(readField(object, "absent", absent));
  EXPECT_EQ(absent, "unchanged");

  int wrong = 0;
  auto status = readField(object, "n", wrong);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), R"(cannot decode string into field "n" of type integer)");

  // 4294967296 is 2 to the power 32; cut down to a 32-bit int it would pass as 0, so it must be an
  // error. 1.5 is no integer at all.
  Json big = Json::parse(R"({"port": 4294967296, "f": 1.5})");
  EXPECT_FALSE(readField(big, "port", port));
  EXPECT_FALSE(readField(big, "f", port));
}

}  // namespace
}  // namespace postwick
