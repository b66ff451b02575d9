#include "templates/message_texts.h"

namespace postwick {

Result<std::optional<std::string>> renderMessageTexts(
    std::initializer_list<MessageText> texts, const std::map<std::string, std::string>& vars) {
  for (const MessageText& each : texts) {
    auto rendered = renderTemplate(*each.text, vars, each.kind);
    if (!rendered) return fail(rendered.error());
    if (each.checked) {
      auto names = printedNames(*each.text);
      if (!names) return fail(names.error());
      for (std::string& name : *names) {
        if (!vars.contains(name)) return std::optional<std::string>(std::move(name));
      }
    }
    *each.text = std::move(*rendered);
  }
  return std::optional<std::string>();
}

}  // namespace postwick
