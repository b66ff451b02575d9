#include "server/answers.h"
#include "server/endpoints.h"
#include "server/request_checks.h"

namespace postwick {

void handleSend(Exchange& exchange) {
  httplib::Response& response = exchange.response;
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Content-Type");
  // Both refusals come before the body is looked at or a send is counted.
  if (refuseForeignHost(exchange)) return;
  if (!originAllowed(exchange.request)) {
    errorAnswer(response, "cross-origin request refused", 403);
    return;
  }
  const std::string& method = exchange.request.method;
  if (method == "OPTIONS") {
    response.status = 200;
    return;
  }
  if (method != "POST") {
    response.status = 405;
    response.set_content(R"({"error":"POST only"})", "application/json");
    return;
  }
  errorAnswer(response, "send endpoint not yet available");
}

}  // namespace postwick
