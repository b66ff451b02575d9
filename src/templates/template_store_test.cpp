/*
 * Checks the template store against real files in a scratch home, and the variable scan against a
 * table of texts. The file tests compare exact bytes as well as reloaded values, so a change in
 * key order, indentation or escaping fails even if the list still round-trips. Decoding tests
 * write the file by hand to reach input that saving would not produce.
 */
#include "templates/template_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

mode_t currentUmask() {
  // umask can only be read by setting it, so the old value is put back at once. Files created by
  // another thread in between would get unmasked modes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class TemplateFile : public ::testing::Test {
 protected:
  ScratchDir home;
  // Must stay below home: members initialize in declaration order and this one uses its path.
  Environment env = makeEnvironment(home.path());
};

TEST_F(TemplateFile, PathAndMissingFile) {
  EXPECT_EQ(env.templatesFile, home.path() + "/.config/postwick/templates.json");
  auto templates = loadTemplates(env);
  ASSERT_TRUE(templates);
  EXPECT_TRUE(templates->empty());
}

TEST_F(TemplateFile, SavedFormatOmitsEmptyHtmlAndVars) {
  const std::vector<EmailTemplate> templates = {
      {"welcome", "Hi {{.name}}", "Body", "", {}, "2025-01-31T14:05:09+01:00"},
      {"promo", "Sale", "Plain", "<p>Hi & bye</p>", {"name", "plan"}, ""},
  };
  ASSERT_TRUE(saveTemplates(env, templates));
  EXPECT_EQ(slurp(env.templatesFile), R"([
  {
    "name": "welcome",
    "subject": "Hi {{.name}}",
    "body": "Body",
    "updated": "2025-01-31T14:05:09+01:00"
  },
  {
    "name": "promo",
    "subject": "Sale",
    "body": "Plain",
    "html": "\u003cp\u003eHi \u0026 bye\u003c/p\u003e",
    "vars": [
      "name",
      "plan"
    ],
    "updated": ""
  }
])");
  struct stat st {};
  ASSERT_EQ(::stat(env.templatesFile.c_str(), &st), 0);
  // The process mask still applies to a new file: with umask 077 the expected mode is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~currentUmask());
  ASSERT_EQ(::stat(env.configDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(loadTemplates(env).value(), templates);
}

TEST_F(TemplateFile, EmptyListIsNull) {
  ASSERT_TRUE(saveTemplates(env, {}));
  EXPECT_EQ(slurp(env.templatesFile), "null");
  EXPECT_TRUE(loadTemplates(env).value().empty());
}

TEST_F(TemplateFile, DecodingRules) {
  ASSERT_TRUE(makeDirs(env.configDir, 0700));
  // Key case is ignored, unknown keys are skipped and a null vars stays empty. The null element
  // and {} each yield a default template, hence three records.
  spit(env.templatesFile, R"([{"NAME": "a", "extra": 1, "vars": null}, null, {}])");
  auto templates = loadTemplates(env).value();
  ASSERT_EQ(templates.size(), 3u);
  EXPECT_EQ(templates[0].Name, "a");
  EXPECT_EQ(templates[1], EmailTemplate{});

  // The last case is an existing but empty file, which is an error, unlike a missing one.
  for (const char* bad : {"not json", "{}", R"([{"name": 5}])", "[1]", ""}) {
    spit(env.templatesFile, bad);
    auto result = loadTemplates(env);
    ASSERT_FALSE(result) << bad;
    EXPECT_TRUE(result.error().message().starts_with("invalid templates: ")) << bad;
  }
}

TEST(ExtractVars, Table) {
  using V = std::vector<std::string>;
  // In "{{.{{.c}}" the second opening starts right after the first, so the first piece is empty
  // and only c is found.
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"Hi {{.name}}, plan {{.plan}} ({{.name}})", {"name", "plan"}},
      {"{{ .name }}", {}},
      {"{{.name | upper}}", {"name | upper"}},
      {"{{.}}", {}},
      {"{{. }}", {}},
      {"{{.a.b}}", {"a.b"}},
      {"{{.x never closed", {}},
      {"{{.a {{.b}}", {"b"}},
      {"{{.{{.c}}", {"c"}},
      {"Subject {{.na"
       "me}} body",
       {"na"
        "me"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extractVars(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace postwick
