#include "templates/template_engine.h"

#include <random>

#include <gtest/gtest.h>

namespace postwick {
namespace {

// Folds both outcomes into one string, so that a test can compare a failure like any other output.
std::string render(std::string_view text, const std::map<std::string, std::string>& vars = {}) {
  auto out = renderTemplate(text, vars);
  return out ? *out : "ERROR " + out.error().message();
}

// In the else-if chain, "empty" is set but has no text and "missing" is absent; both count as
// false, so control jumps on to .plan, which holds "Pro", and the result is "3".
TEST(TemplateEngine, Renders) {
  const std::map<std::string, std::string> vars = {
      {"name", "Ann"}, {"tag", "<b>&amp;</b>"}, {"empty", ""}, {"plan", "Pro"}};
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain text, no actions { } }}", "plain text, no actions { } }}"},
      {"Dear {{.name}}", "Dear Ann"},
      {"Dear {{ .name }}!{{\t.name\n}}", "Dear Ann!Ann"},
      {"Dear {{.missing}}", "Dear <no value>"},
      {"{{.Name}}", "<no value>"},  // names are compared exactly
      {"{{.tag}}", "<b>&amp;</b>"},
      {"{{.empty}}|", "|"},
      {"a{{/* note {{.name}} */}}b", "ab"},
      {"a {{- /* note */ -}} b", "ab"},
      {"a \n\t{{- .name -}} \r\n b", "aAnnb"},
      {"a {{-.name}}", "ERROR"},  // "-" without a blank is no trim marker
      {"{{if .name}}yes{{end}}", "yes"},
      {"{{if .empty}}yes{{end}}", ""},
      {"{{if .missing}}yes{{else}}no{{end}}", "no"},
      {"{{if .empty}}1{{else if .missing}}2{{else if .plan}}3{{else}}4{{end}}", "3"},
      {"{{if .name}}{{if .empty}}x{{else}}{{.plan}}{{end}}{{end}}", "Pro"},
      {"{{ if .name -}}\n  {{ .name }}\n{{- end }}", "Ann"},
  };
  for (const auto& c : cases) {
    auto got = render(c.text, vars);
    // "ERROR" stands for any parse error here; the exact messages are checked in the next test.
    // The string_view makes this a comparison of contents, not of pointers.
    if (std::string_view(c.want) == "ERROR") {
      EXPECT_TRUE(got.starts_with("ERROR template parse error: ")) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(TemplateEngine, HtmlTextsGetValuesEscapedAndKeepTheirOwnMarkup) {
  const std::map<std::string, std::string> vars = {{"name", "M\u00fcller & S\u00f6hne <GmbH>"},
                                                   {"link", "<a href=\"x\">'K'</a>"}};
  const std::string text = "<b>{{.name}}</b> {{.link}} {{.missing}}";
  EXPECT_EQ(*renderTemplate(text, vars, TextKind::Html),
            "<b>M\u00fcller &amp; S\u00f6hne &lt;GmbH&gt;</b> "
            "&lt;a href=&quot;x&quot;&gt;&#39;K&#39;&lt;/a&gt; <no value>");
  EXPECT_EQ(*renderTemplate(text, vars),
            "<b>M\u00fcller & S\u00f6hne <GmbH></b> <a href=\"x\">'K'</a> <no value>");
}

TEST(TemplateEngine, ParseErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{{.name", "template: email:1: unclosed action"},
      {"line\nline\n{{.name", "template: email:3: unclosed action"},
      {"{{/* never closed }}", "template: email:1: unclosed comment"},
      {"{{/* c */ }}", "template: email:1: comment ends before closing delimiter"},
      {"{{}}", "template: email:1: missing value for command"},
      {"{{.}}", "template: email:1: unsupported action \"{{.}}\""},
      {"x\n{{.name | upper}}", "template: email:2: unsupported action \"{{.name | upper}}\""},
      {"{{range .items}}{{end}}", "template: email:1: unsupported action \"{{range .items}}\""},
      {"{{.a..b}}", "template: email:1: unsupported action \"{{.a..b}}\""},
      {"{{.1}}", "template: email:1: unsupported action \"{{.1}}\""},
      {"{{if}}", "template: email:1: missing value for if"},
      {"{{if .a .b}}", "template: email:1: unsupported action \"{{if .a .b}}\""},
      {"{{end}}", "template: email:1: unexpected {{end}}"},
      {"{{else}}", "template: email:1: unexpected {{else}}"},
      {"{{if .a}}{{else}}{{else}}{{end}}", "template: email:1: unexpected {{else}}"},
      {"\n{{if .a}}\n{{if .b}}{{end}}\n",
       "template: email:2: unexpected EOF: {{if}} without {{end}}"},
  };
  for (const auto& c : cases) {
    auto out = renderTemplate(c.text, {});
    // Stops the test here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().message(), std::string("template parse error: ") + c.message) << c.text;
  }
}

// A dotted reference such as .a.b is valid syntax, so it passes the parser and fails only when the
// program reaches it. The message names b, the part after the first name.
TEST(TemplateEngine, RenderErrors) {
  auto out = renderTemplate("ok\n{{.a.b}}", {{"a", "x"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "template render error: template: email:2: executing \"email\" at <.a.b>: can't "
            "evaluate field b in type string");
  // A branch that is not taken is not evaluated.
  EXPECT_EQ(render("{{if .no}}{{.a.b}}{{end}}"), "");
  // A condition is looked up just as a printed value is, and the dot is rejected before the map is
  // consulted, so this fails even with no variables.
  EXPECT_TRUE(render("{{if .a.b}}{{end}}").starts_with("ERROR template render error: "));
}

TEST(TemplateEngine, PrintedNames) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"no actions", {}},
      {"{{.b}} {{ .a }} {{.b}}", {"b", "a"}},
      // A name tested only by a condition is not printed; one printed in a
      // branch is, taken or not.
      {"{{if .flag}}x{{else if .other}}{{.inner}}{{end}}", {"inner"}},
      {"{{/* {{.hidden}} */}}{{- .trimmed -}}", {"trimmed"}},
      {"{{.a.b}}", {"a.b"}},
      // A name printed only where its own condition holds can stay unset.
      {"{{if .note}}({{.note}}){{end}}", {}},
      {"{{if .x}}{{else if .note}}{{.note}}{{end}}", {}},
      {"{{if .note}}{{else}}{{.note}}{{end}} {{if .other}}{{.note}}{{end}}", {"note"}},
  };
  for (const Case& c : cases) {
    auto names = printedNames(c.text);
    ASSERT_TRUE(names) << c.text;
    EXPECT_EQ(*names, c.want) << c.text;
  }
  auto bad = printedNames("{{.a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "template parse error: template: email:1: unclosed action");
}

// Random mixtures of the language's pieces must never crash, hang or blow the
// stack (deep nesting included); they either render or give a parse/render error.
TEST(TemplateEngine, SurvivesArbitraryInput) {
  const std::vector<std::string> pieces = {
      "{{",   "}}",   "{{-", "-}}",  " ",  "\n",     ".",         "a",        "b",
      "if",   "else", "end", "/*",   "*/", "{{.a}}", "{{if .a}}", "{{else}}", "{{end}}",
      "{{/*", "-",    "\r",  "\xff", "{",  "}",      "x.y"};
  const std::map<std::string, std::string> vars = {{"a", "1"}, {"b", ""}};
  // The fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // From 0 to 23 pieces, so the empty text occurs too.
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    auto out = renderTemplate(text, vars);
    if (!out) {
      const auto& message = out.error().message();
      EXPECT_TRUE(message.starts_with("template parse error: template: email:") ||
                  message.starts_with("template render error: template: email:"))
          << text << " -> " << message;
    }
  }
  // The compiler keeps open {{if}}s in a vector and the renderer steps through a flat list, so
  // 200000 levels use heap memory rather than call stack. As .a is "1", each condition falls
  // through to the "x" in the middle.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "{{if .a}}";
  deep += "x";
  for (int i = 0; i < 200000; ++i) deep += "{{end}}";
  EXPECT_EQ(render(deep, vars), "x");
  // The first two braces open an action, and one search for "}}" reaches the end of the text
  // without a match.
  EXPECT_EQ(render(std::string(1'000'000, '{')),
            "ERROR template parse error: template: email:1: unclosed action");
}

}  // namespace
}  // namespace postwick
