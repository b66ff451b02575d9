#include "send/batch_id.h"

#include <functional>

#include <gtest/gtest.h>

namespace postwick {
namespace {

BatchInputs base() {
  BatchInputs in;
  in.Subject = "Hi {{.name}}";
  in.Body = "body";
  in.Vars = {{"plan", "gold"}};
  in.Files = {"report.pdf"};
  in.Cc = {"boss@x"};
  return in;
}

TEST(BatchId, SameInputsSameIdAndEveryInputCounts) {
  const std::string id = batchId(base());
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(batchId(base()), id);

  const std::vector<std::function<void(BatchInputs&)>> changes{
      [](BatchInputs& in) { in.Subject = "Hi"; },
      [](BatchInputs& in) { in.Body = "body "; },
      [](BatchInputs& in) { in.HTML = "<p>"; },
      [](BatchInputs& in) { in.Template = TemplateTexts{}; },
      [](BatchInputs& in) {
        in.Template = TemplateTexts{"s", "", ""};
      },
      [](BatchInputs& in) {
        in.Template = TemplateTexts{"", "s", ""};
      },
      [](BatchInputs& in) {
        in.Template = TemplateTexts{"", "", "s"};
      },
      [](BatchInputs& in) { in.Vars["plan"] = "silver"; },
      [](BatchInputs& in) { in.Files.push_back("b.pdf"); },
      [](BatchInputs& in) { in.Cc.clear(); },
      [](BatchInputs& in) { in.Bcc = {"audit@x"}; },
      // Moving text from one input to the next is a different batch.
      [](BatchInputs& in) {
        in.Subject = "Hi {{.name}}b";
        in.Body = "ody";
      },
      [](BatchInputs& in) {
        in.Cc.clear();
        in.Bcc = {"boss@x"};
      },
      [](BatchInputs& in) {
        in.Body.clear();
        in.Template = TemplateTexts{"", "body", ""};
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    BatchInputs in = base();
    changes[i](in);
    EXPECT_NE(batchId(in), id) << "change " << i;
  }
}

TEST(BatchId, GenerationsOfADigest) {
  const std::string digest = "0123456789abcdef";
  EXPECT_EQ(generationId(digest, 1), digest);
  EXPECT_EQ(generationId(digest, 2), digest + "-2");
  EXPECT_EQ(generationId(digest, 12), digest + "-12");
  for (int generation : {1, 2, 3, 12}) {
    EXPECT_EQ(generationOf(generationId(digest, generation), digest), generation);
  }
  for (const std::string id :
       {"", "0123456789abcde", "1123456789abcdef", "0123456789abcdef-", "0123456789abcdef-1",
        "0123456789abcdef-02", "0123456789abcdef-+2", "0123456789abcdef--2", "0123456789abcdef-2x",
        "0123456789abcdef0", "0123456789abcdef-99999999999"}) {
    EXPECT_EQ(generationOf(id, digest), std::nullopt) << id;
  }
}

}  // namespace
}  // namespace postwick
