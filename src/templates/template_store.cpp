#include "templates/template_store.h"

#include <algorithm>

#include "base/files.h"
#include "base/json_record.h"
#include "base/strings.h"

namespace postwick {

namespace {

// Fields without UnlessEmpty are written even when blank, so an unset Updated appears as
// "updated": "".
constexpr JsonField<EmailTemplate> kTemplateFields[] = {
    {"name", &EmailTemplate::Name},
    {"subject", &EmailTemplate::Subject},
    {"body", &EmailTemplate::Body},
    {"html", &EmailTemplate::HTML, Written::UnlessEmpty},
    {"vars", &EmailTemplate::Vars, Written::UnlessEmpty},
    {"updated", &EmailTemplate::Updated},
};

constexpr RecordShape kTemplatesShape{.list = true,
                                      .listName = "the template list of type array",
                                      .recordName = "a template of type object",
                                      .numbered = false};

}  // namespace

std::string encodeTemplates(const std::vector<EmailTemplate>& templates) {
  // The decoder accepts null as an empty list, so this round-trips.
  if (templates.empty()) return "null";
  JsonWriter writer(JsonStyle::Indented);
  writer.beginArray();
  for (const auto& t : templates) writeRecord<EmailTemplate>(writer, t, kTemplateFields);
  writer.endArray();
  return std::move(writer.text());
}

Result<std::vector<EmailTemplate>> decodeTemplates(std::string_view text) {
  std::vector<EmailTemplate> templates;
  auto status =
      decodeRecords<EmailTemplate>(std::string(text), kTemplateFields, kTemplatesShape,
                                   [&](EmailTemplate& t) { templates.push_back(std::move(t)); });
  // Records decoded before the failure go with the local vector: callers get the whole list or an
  // error.
  if (!status) return fail(status.error());
  return templates;
}

Result<std::vector<EmailTemplate>> loadTemplates(const Environment& env) {
  auto text = readFile(env.templatesFile);
  if (!text) {
    // Only a missing file counts as empty. Other failures must surface, or a later save could
    // replace an unreadable list with a nearly empty one.
    if (isNotFound(text.error())) return std::vector<EmailTemplate>{};
    return fail(text.error());
  }
  auto templates = decodeTemplates(*text);
  if (!templates) return fail(templates.error().wrap("invalid templates"));
  return templates;
}

Status saveTemplates(const Environment& env, const std::vector<EmailTemplate>& templates) {
  const std::string& path = env.templatesFile;
  // The folder must exist before the write. Its 0700 mode also keeps other users from reaching the
  // 0644 file inside.
  if (auto status = makeDirs(dirName(path), 0700); !status) return status;
  return writeFileAtomic(path, encodeTemplates(templates), 0644);
}

std::vector<std::string> extractVars(std::string_view text) {
  constexpr std::string_view open = "{{.";
  std::vector<std::string> names;
  size_t start = text.find(open);
  while (start != std::string_view::npos) {
    start += open.size();
    // A piece stops at the next opening, so an unclosed one cannot borrow a later "}}": "{{.a
    // {{.b}}" gives the pieces "a " and "b}}", and only b is kept.
    const size_t next = text.find(open, start);
    std::string_view piece =
        text.substr(start, next == std::string_view::npos ? next : next - start);
    if (size_t close = piece.find("}}"); close != std::string_view::npos) {
      std::string name(trimSpace(piece.substr(0, close)));
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
    start = next;
  }
  return names;
}

EmailTemplate* findTemplate(std::vector<EmailTemplate>& templates, std::string_view name) {
  auto found = std::find_if(templates.begin(), templates.end(),
                            [&](const EmailTemplate& t) { return t.Name == name; });
  return found == templates.end() ? nullptr : &*found;
}

void takeTemplateTexts(const EmailTemplate& found, std::string& subject, std::string& body,
                       std::string& html) {
  subject = found.Subject;
  if (body.empty()) body = found.Body;
  if (html.empty()) html = found.HTML;
}

}  // namespace postwick
