// The local template list, env.templatesFile (~/.config/postwick/templates.json), and the textual
// scan for the variables a template uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

// Field order is the key order of the file.
struct EmailTemplate {
  std::string Name;  // lookups take the first template with a name, compared exactly
  std::string Subject;
  std::string Body;
  std::string HTML;               // empty: no HTML body; left out of the file
  std::vector<std::string> Vars;  // informational; left out of the file when empty
  std::string Updated;            // RFC 3339 text, or the service's text for synced ones

  bool operator==(const EmailTemplate&) const = default;
};

// The stored list in file order; empty when the file does not exist. A read
// failure comes back unchanged, a file that cannot be decoded as
// "invalid templates: <cause>".
Result<std::vector<EmailTemplate>> loadTemplates(const Environment& env);

// The first template called `name` in `templates`, or nullptr.
EmailTemplate* findTemplate(std::vector<EmailTemplate>& templates, std::string_view name);

// Takes the texts of `found` (the stored template, rendered or not) over the
// ones given: the template's subject always, its body and HTML only where
// none was given.
void takeTemplateTexts(const EmailTemplate& found, std::string& subject, std::string& body,
                       std::string& html);

// Writes the whole list (folder 0700, a new file 0644; an empty list is null).
Status saveTemplates(const Environment& env, const std::vector<EmailTemplate>& templates);

// The file's exact bytes for `templates`, and the list for file bytes.
std::string encodeTemplates(const std::vector<EmailTemplate>& templates);
Result<std::vector<EmailTemplate>> decodeTemplates(std::string_view text);

// The names written as "{{.name}}" in `text`, in order of first use, without
// duplicates. Purely textual: the whole trimmed text up to the first "}}" after
// each "{{." is taken as the name, so "{{ .name }}" is not found and
// "{{.a | f}}" gives "a | f".
std::vector<std::string> extractVars(std::string_view text);

}  // namespace postwick
