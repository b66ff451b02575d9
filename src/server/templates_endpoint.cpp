// /api/templates: the names of the stored templates, in file order, for the
// page's batch form.
#include "server/answers.h"
#include "server/endpoints.h"
#include "templates/template_store.h"

namespace postwick {

void handleTemplateNames(Exchange& exchange, ServiceState& state) {
  auto templates = loadTemplates(state.env);
  if (!templates) return errorAnswer(exchange.response, templates.error().message(), 500);
  JsonWriter names(JsonStyle::Compact);
  names.beginArray();
  for (const EmailTemplate& stored : *templates) names.value(stored.Name);
  names.endArray();
  jsonTextAnswer(exchange.response, names.text());
}

}  // namespace postwick
