/*
 * Checks drafting from both sides: which check refuses a bad request, and what subject,
 * unsubscribe flag and digest an acceptable one gets. Each test works in a scratch home with a
 * one-row list. The list string has to outlive the drafts, because a request holds only a view of
 * it.
 */
#include "batch/batch_draft.h"

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

// Each check refuses with its own kind and what it found, before the next runs.
TEST(DraftBatch, EachCheckRefusesAsData) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  Config config;
  config.From = "me@example.com";
  const std::string list = "email,name\nann@x.test,Ann\n";
  auto opened = RecipientList::open(list);
  ASSERT_TRUE(opened);
  struct Case {
    const char* what;
    BatchRequest request;
    DraftCheck check;
    std::string name;
  };
  // Each case gets past the checks that run before its own, so the kind reported also pins down
  // their order. The empty request takes the default subject, which parses, and is refused only
  // for having nothing to send.
  const Case cases[] = {
      {"an unknown template", {.templateName = "gone"}, DraftCheck::TemplateName, "gone"},
      {"a text that does not parse",
       {.subject = "Hi {{.name", .subjectGiven = true},
       DraftCheck::Texts,
       ""},
      {"a variable nothing gives",
       {.subject = "Hi {{.title}}", .subjectGiven = true, .body = "b"},
       DraftCheck::MissingVariable,
       "title"},
      {"only the default subject", {}, DraftCheck::NothingToSend, ""},
      {"a bad Cc",
       {.body = "b",
        .common =
            [] {
              SendInput common;
              common.cc = {"not an address"};
              return common;
            }},
       DraftCheck::Addresses,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchRequest request = c.request;
    request.list = list;
    auto draft = draftBatch(env, config, request, *opened);
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().check, c.check);
    EXPECT_EQ(draft.error().name, c.name);
  }
}

// The subject not given is the default's in the texts and in the digest; the
// unsubscribe address is asked for, or given by a tracking_url.
TEST(DraftBatch, TheDefaultSubjectAndTheUnsubscribeRule) {
  testing::ScratchDir home;
  Environment env = makeEnvironment(home.path());
  Config config;
  config.From = "me@example.com";
  const std::string list = "email\nann@x.test\n";
  auto opened = RecipientList::open(list);
  ASSERT_TRUE(opened);
  // The two requests differ only in whether the default subject is left out or spelled out, so
  // their digests have to agree.
  BatchRequest unnamed{.list = list, .body = "Dear {{.unsubscribe_url}}"};
  BatchRequest named = unnamed;
  named.subject = std::string(kDefaultSubject);
  named.subjectGiven = true;
  // Without an unsubscribe address the texts cannot name it.
  EXPECT_EQ(draftBatch(env, config, unnamed, *opened).error().check, DraftCheck::MissingVariable);
  // The plus turns each lambda into a plain function pointer, since the elements of a braced list
  // need one common type.
  for (auto ask : {+[](BatchRequest& r, Config&) { r.listUnsubscribe = true; },
                   +[](BatchRequest&, Config& c) { c.TrackingURL = "https://t.example"; }}) {
    // Fresh copies for each way of asking, so that the flag set in the first round does not help
    // the second.
    BatchRequest a = unnamed, b = named;
    Config settings = config;
    ask(a, settings);
    ask(b, settings);
    auto first = draftBatch(env, settings, a, *opened);
    auto second = draftBatch(env, settings, b, *opened);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->plan.subject, kDefaultSubject);
    EXPECT_TRUE(first->plan.common.listUnsubscribe);
    EXPECT_EQ(first->digest, second->digest);
  }
}

}  // namespace
}  // namespace postwick
