/*
 * Checks that the batch id is stable for equal inputs and changes with each input. Every change
 * starts from a new base(), so a differing id can come only from that one edit.
 */
#include "send/batch_id.h"

#include <functional>

#include <gtest/gtest.h>

namespace postwick {
namespace {

// HTML, Template and Bcc stay empty, so the changes below also cover filling an empty input.
BatchInputs base() {
  BatchInputs in;
  in.List = "email\na@x\n";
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
      [](BatchInputs& in) { in.List = "email\na@x\r\n"; },
      [](BatchInputs& in) { in.Subject = "Hi"; },
      [](BatchInputs& in) { in.Body = "body "; },
      [](BatchInputs& in) { in.HTML = "<p>"; },
      [](BatchInputs& in) { in.Template = "welcome"; },
      [](BatchInputs& in) { in.Vars["plan"] = "silver"; },
      [](BatchInputs& in) { in.Files.push_back("b.pdf"); },
      [](BatchInputs& in) { in.Cc.clear(); },
      [](BatchInputs& in) { in.Bcc = {"audit@x"}; },
      // Moving text from one input to the next is a different batch.
      [](BatchInputs& in) {
        // Subject and body joined together read the same as in base(); only the recorded lengths
        // tell them apart.
        in.Subject = "Hi {{.name}}b";
        in.Body = "ody";
      },
      [](BatchInputs& in) {
        // The same address moves from one list to the next, which the item counts reveal.
        in.Cc.clear();
        in.Bcc = {"boss@x"};
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    BatchInputs in = base();
    changes[i](in);
    EXPECT_NE(batchId(in), id) << "change " << i;
  }
}

}  // namespace
}  // namespace postwick
