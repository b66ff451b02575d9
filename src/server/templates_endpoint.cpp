// /api/templates: the names of the stored templates, in file order, for the
// page's batch form; with texts=1 their texts and variables as well, for the
// page's Compose tab. /api/sender: who the page's mail goes out as.
#include <set>

#include "config/config.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "templates/template_engine.h"
#include "templates/template_store.h"

namespace postwick {
namespace {

// The names the template's texts print, each once, in order; a text that
// does not parse adds none (the send reports it).
std::vector<std::string> printedVariables(const EmailTemplate& stored) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string* text : {&stored.Subject, &stored.Body, &stored.HTML}) {
    auto printed = printedNames(*text);
    if (!printed) continue;
    for (std::string& name : *printed) {
      if (seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace

void handleTemplateNames(Exchange& exchange, ServiceState& state) {
  auto templates = loadTemplates(state.env);
  if (!templates) return errorAnswer(exchange.response, templates.error().message(), 500);
  const bool texts = exchange.request.get_param_value("texts") == "1";
  JsonWriter answer(JsonStyle::Compact);
  answer.beginArray();
  for (const EmailTemplate& stored : *templates) {
    if (!texts) {
      answer.value(stored.Name);
      continue;
    }
    answer.beginObject();
    answer.key("body");
    answer.value(stored.Body);
    answer.key("html_body");
    answer.value(stored.HTML);
    answer.key("name");
    answer.value(stored.Name);
    answer.key("subject");
    answer.value(stored.Subject);
    answer.key("variables");
    answer.beginArray();
    for (const std::string& name : printedVariables(stored)) answer.value(name);
    answer.endArray();
    answer.endObject();
  }
  answer.endArray();
  jsonTextAnswer(exchange.response, answer.text());
}

void handleSender(Exchange& exchange, ServiceState& state) {
  auto config = loadConfig(state.env);
  if (!config) return errorAnswer(exchange.response, config.error().message(), 500);
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("from");
  answer.value(resolveFromAddress(*config, ""));
  answer.key("host");
  answer.value(config->Host);
  answer.endObject();
  jsonTextAnswer(exchange.response, answer.text());
}

}  // namespace postwick
