/*
 * Pins the exact bytes of JSON output: string escaping through appendJsonString, the two layouts
 * of JsonWriter, and the error object. A change to spacing or escapes shows up as a failed
 * comparison.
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
    // The comma operator only keeps a pair on one line; it also guarantees that key runs before
    // its value.
    w.key("to"), w.value(std::vector<std::string>{"a", "b"});
    w.key("files"), w.null();
    w.key("empty"), w.value(std::vector<std::string>{});
    w.key("n"), w.value(std::int64_t{-3});
    w.key("ok"), w.value(true);
    w.endObject();
    w.beginObject();
    w.endObject();
    w.endArray();
    // Empty arrays and objects stay on one line even when indented.
    if (style == JsonStyle::Indented) {
      EXPECT_EQ(w.text(),
                "[\n  {\n    \"to\": [\n      \"a\",\n      \"b\"\n    ],\n    \"files\": null,\n"
                "    \"empty\": [],\n    \"n\": -3,\n    \"ok\": true\n  },\n  {}\n]");
    } else {
      EXPECT_EQ(w.text(), R"([{"to":["a","b"],"files":null,"empty":[],"n":-3,"ok":true},{}])");
    }
  }
}

TEST(JsonWriter, ErrorObject) {
  EXPECT_EQ(encodeErrorObject("a <b> \"c\""), R"({"error":"a \u003cb\u003e \"c\""})");
}

}  // namespace
}  // namespace postwick
