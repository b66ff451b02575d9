/*
 * Pins down what a batch id depends on and how generations are written and read. The first test
 * changes one base set of inputs in many ways and expects a new id each time. The second rewrites
 * a real file in a scratch folder, and the third takes generation ids there and back.
 */
#include "batch/batch_id.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

BatchInputs base() {
  BatchInputs in;
  in.subject = "Hi {{.name}}";
  in.body = "body";
  in.vars = {{"plan", "gold"}};
  in.files = {"report.pdf"};
  in.cc = {"boss@x"};
  return in;
}

TEST(BatchId, SameInputsSameIdAndEveryInputCounts) {
  const std::string id = batchId(base());
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(batchId(base()), id);

  const std::vector<std::function<void(BatchInputs&)>> changes{
      [](BatchInputs& in) { in.subject = "Hi"; },
      [](BatchInputs& in) { in.body = "body "; },
      [](BatchInputs& in) { in.html = "<p>"; },
      [](BatchInputs& in) { in.storedTemplate = TemplateTexts{}; },
      [](BatchInputs& in) {
        in.storedTemplate = TemplateTexts{"s", "", ""};
      },
      [](BatchInputs& in) {
        in.storedTemplate = TemplateTexts{"", "s", ""};
      },
      [](BatchInputs& in) {
        in.storedTemplate = TemplateTexts{"", "", "s"};
      },
      [](BatchInputs& in) { in.vars["plan"] = "silver"; },
      [](BatchInputs& in) { in.files.push_back("b.pdf"); },
      [](BatchInputs& in) { in.cc.clear(); },
      [](BatchInputs& in) { in.bcc = {"audit@x"}; },
      // Moving text from one input to the next is a different batch.
      [](BatchInputs& in) {
        // Subject and body joined read the same as in the base, "Hi {{.name}}body"; only the
        // hashed lengths tell the two apart.
        in.subject = "Hi {{.name}}b";
        in.body = "ody";
      },
      [](BatchInputs& in) {
        in.cc.clear();
        in.bcc = {"boss@x"};
      },
      [](BatchInputs& in) {
        in.body.clear();
        in.storedTemplate = TemplateTexts{"", "body", ""};
      },
  };
  // Each change starts from a fresh base, so no change can hide behind an earlier one.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    BatchInputs in = base();
    changes[i](in);
    EXPECT_NE(batchId(in), id) << "change " << i;
  }
}

TEST(BatchId, AnAttachmentCountsByItsFileNotItsSpelling) {
  testing::ScratchDir dir;
  ASSERT_TRUE(makeDirs(dir / "files", 0700));
  testing::spit(dir / "files/data.bin", "one");
  auto first = attachmentIdentity(dir / "files/data.bin");
  ASSERT_TRUE(first) << first.error().message();
  // A failed read falls back to the empty string, which cannot equal an identity, so it fails the
  // test.
  EXPECT_EQ(attachmentIdentity(dir / "files/./data.bin").value_or(""), *first);
  EXPECT_EQ(attachmentIdentity(dir / "files/../files/data.bin").value_or(""), *first);
  testing::spit(dir / "files/data.bin", "two");
  // Here the fallback is the first identity itself, so that a failed read cannot pass for a
  // changed file.
  EXPECT_NE(attachmentIdentity(dir / "files/data.bin").value_or(*first), *first);
  EXPECT_FALSE(attachmentIdentity(dir / "none"));
}

TEST(BatchId, GenerationsOfADigest) {
  const std::string digest = "0123456789abcdef";
  EXPECT_EQ(generationId(digest, 1), digest);
  EXPECT_EQ(generationId(digest, 2), digest + "-2");
  EXPECT_EQ(generationId(digest, 12), digest + "-12");
  for (int generation : {1, 2, 3, 12}) {
    EXPECT_EQ(generationOf(generationId(digest, generation), digest), generation);
  }
  // Near misses: a digest cut short or altered, a suffix of 1, which is written without one, a
  // leading zero, a sign, trailing text, and a number too large for an int.
  for (const std::string id :
       {"", "0123456789abcde", "1123456789abcdef", "0123456789abcdef-", "0123456789abcdef-1",
        "0123456789abcdef-02", "0123456789abcdef-+2", "0123456789abcdef--2", "0123456789abcdef-2x",
        "0123456789abcdef0", "0123456789abcdef-99999999999"}) {
    EXPECT_EQ(generationOf(id, digest), std::nullopt) << id;
  }
}

}  // namespace
}  // namespace postwick
