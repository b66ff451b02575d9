#include "templates/message_texts.h"

#include <gtest/gtest.h>

namespace postwick {
namespace {

TEST(MessageTexts, RendersEveryTextOrNamesTheFirstUnsetPrintedOne) {
  const std::map<std::string, std::string> vars = {{"name", "Ann <A>"}};
  std::string subject = "Hi {{.name}}";
  std::string body = "{{if .plan}}{{.plan}}{{end}}Dear {{.name}}";
  std::string html = "<p>{{.name}}</p>";
  auto done = renderMessageTexts({{&subject}, {&body}, {&html, TextKind::Html}}, vars);
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);  // a name only guarded by its own condition may stay unset
  EXPECT_EQ(subject, "Hi Ann <A>");
  EXPECT_EQ(body, "Dear Ann <A>");
  EXPECT_EQ(html, "<p>Ann &lt;A&gt;</p>");

  std::string kept = "{{.nobody}}";
  std::string used = "{{.name}} {{.month}} {{.year}}";
  auto missing = renderMessageTexts({{&kept, TextKind::Plain, false}, {&used}}, vars);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "month");
  EXPECT_EQ(kept, "<no value>");  // not checked: the caller does not send it
  EXPECT_EQ(used, "{{.name}} {{.month}} {{.year}}");

  std::string broken = "{{.x";
  auto error = renderMessageTexts({{&broken}}, vars);
  ASSERT_FALSE(error);
  EXPECT_NE(error.error().message().find("template parse error"), std::string::npos);
}

}  // namespace
}  // namespace postwick
