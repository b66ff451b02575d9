#include "templates/template_store.h"

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"

namespace postwick {

std::string encodeTemplates(const std::vector<EmailTemplate>& templates) {
  if (templates.empty()) return "null";
  JsonWriter w(JsonStyle::Indented);
  w.beginArray();
  for (const auto& t : templates) {
    w.beginObject();
    w.key("name"), w.value(t.Name);
    w.key("subject"), w.value(t.Subject);
    w.key("body"), w.value(t.Body);
    if (!t.HTML.empty()) w.key("html"), w.value(t.HTML);
    if (!t.Vars.empty()) w.key("vars"), w.value(t.Vars);
    w.key("updated"), w.value(t.Updated);
    w.endObject();
  }
  w.endArray();
  return std::move(w.text());
}

Result<std::vector<EmailTemplate>> decodeTemplates(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return fail(json.error());
  std::vector<EmailTemplate> templates;
  if (json->is_null()) return templates;
  if (!json->is_array()) return fail(typeError(*json, "array", "the template list"));
  for (const auto& item : *json) {
    EmailTemplate t;
    if (!item.is_null() && !item.is_object()) return fail(typeError(item, "object", "a template"));
    for (auto status : {
             readField(item, "name", t.Name),
             readField(item, "subject", t.Subject),
             readField(item, "body", t.Body),
             readField(item, "html", t.HTML),
             readField(item, "vars", t.Vars),
             readField(item, "updated", t.Updated),
         }) {
      if (!status) return fail(status.error());
    }
    templates.push_back(std::move(t));
  }
  return templates;
}

Result<std::vector<EmailTemplate>> loadTemplates(const Environment& env) {
  auto text = readFile(env.templatesFile);
  if (!text) {
    if (isNotFound(text.error())) return std::vector<EmailTemplate>{};
    return fail(text.error());
  }
  auto templates = decodeTemplates(*text);
  if (!templates) return fail(templates.error().wrap("invalid templates"));
  return templates;
}

Status saveTemplates(const Environment& env, const std::vector<EmailTemplate>& templates) {
  const std::string& path = env.templatesFile;
  if (auto status = makeDirs(dirName(path), 0700); !status) return status;
  return writeFileAtomic(path, encodeTemplates(templates), 0644);
}

std::vector<std::string> extractVars(std::string_view text) {
  constexpr std::string_view open = "{{.";
  std::vector<std::string> names;
  size_t start = text.find(open);
  while (start != std::string_view::npos) {
    start += open.size();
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

}  // namespace postwick
