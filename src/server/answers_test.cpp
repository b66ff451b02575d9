/*
 * Checks the exact bytes, status and headers of the shared answer forms on bare httplib responses,
 * with no server running.
 */
#include "server/answers.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(Answers, EncodedJsonKeepsItsOwnOrderAndEndsWithOneNewline) {
  httplib::Response response;
  // "to" stands before "subject" here, so a re-encoding that sorted the keys would show up.
  jsonTextAnswer(response, R"([{"to":["a"],"subject":"s"}])");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(response.body, "[{\"to\":[\"a\"],\"subject\":\"s\"}]\n");
}

TEST(Answers, ErrorAnswer) {
  httplib::Response response;
  errorAnswer(response, "file a<b>.pdf (30.0 MiB) exceeds max attachment size 25.0 MiB");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(response.body,
            "{\"error\":\"file a\\u003cb\\u003e.pdf (30.0 MiB) exceeds max attachment size "
            "25.0 MiB\"}\n");
  // Answers the same response a second time on purpose: the status must change and the content
  // type must be replaced, not added.
  errorAnswer(response, "refused", 403);
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.get_header_value_count("Content-Type"), 1u);
}

TEST(Answers, PlainTextError) {
  httplib::Response response;
  plainTextError(response, 500, "reading sent log: unexpected end of input");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.body, "reading sent log: unexpected end of input\n");
}

}  // namespace
}  // namespace postwick
