/*
 * Fills HTTP responses with a body ending in one newline, a status and a content type. errorAnswer
 * wraps its message in a JSON object and goes through jsonTextAnswer; both body forms end in
 * setBody.
 */
#include "server/answers.h"

#include <string>

namespace postwick {
namespace {

// Moves `body` in rather than copying it as Response::set_content would.
void setBody(httplib::Response& response, std::string body, const char* contentType) {
  // set_header adds a header rather than replacing one, so without the erase a response answered
  // twice would carry two Content-Type lines.
  response.headers.erase("Content-Type");
  response.set_header("Content-Type", contentType);
  response.body = std::move(body);
}

}  // namespace

void jsonTextAnswer(httplib::Response& response, std::string_view encoded, int status) {
  std::string body;
  // The extra byte is for the newline, so the append does not allocate again.
  body.reserve(encoded.size() + 1);
  body.append(encoded).push_back('\n');
  response.status = status;
  setBody(response, std::move(body), "application/json");
}

void errorAnswer(httplib::Response& response, std::string_view message, int status) {
  jsonTextAnswer(response, encodeErrorObject(message), status);
}

void plainTextError(httplib::Response& response, int status, std::string_view message) {
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message).push_back('\n');
  response.status = status;
  response.set_header("X-Content-Type-Options", "nosniff");
  setBody(response, std::move(body), "text/plain; charset=utf-8");
}

}  // namespace postwick
