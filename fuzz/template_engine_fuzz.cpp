// The template engine, parse and render, on any text. Text without an action
// renders as itself; a failure is one of the two documented kinds. Every action
// takes at least 6 bytes and inserts at most 10 ("<no value>"), so the output
// is never more than twice the input: more would mean text rendered twice.
// The scan for printed names fails exactly when the text does not parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "templates/template_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::map<std::string, std::string> vars = {
      {"name", "Ann"}, {"empty", ""}, {"plan", "Pro"}, {"tag", "{{.name}}"}};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rendered = postwick::renderTemplate(text, vars);
  const bool parsed = !!postwick::printedNames(text);
  if (parsed != (rendered || rendered.error().message().starts_with("template render error: "))) {
    std::abort();
  }
  if (!rendered) {
    const std::string& message = rendered.error().message();
    if (!message.starts_with("template parse error: template: email:") &&
        !message.starts_with("template render error: template: email:")) {
      std::abort();
    }
    return 0;
  }
  if (text.find("{{") == std::string_view::npos && *rendered != text) std::abort();
  if (rendered->size() > 2 * text.size()) std::abort();
  return 0;
}
