/*
 * Answers with status 200, the built-in page and the headers that restrict how a browser runs,
 * frames and sniffs it; the route handler just passes on its exchange's response.
 */
#include "server/page.h"

#include "server/web_page.h"

namespace postwick {

void answerPage(httplib::Response& response) {
  response.status = 200;
  response.set_header("Content-Security-Policy", std::string(pageSecurityPolicy()));
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  const std::string_view page = indexHtml();
  response.set_content(page.data(), page.size(), "text/html; charset=utf-8");
}

void handlePage(Exchange& exchange) {
  answerPage(exchange.response);
}

}  // namespace postwick
