// The answer forms every endpoint shares.
//
// JSON answer: Content-Type "application/json", one compact JSON value in the
// program's dialect (written by JsonWriter: HTML-safe escapes) and a single
// newline. Error answer: a JSON answer {"error": message}. Plain-text
// error answer: text/plain with nosniff, the message and a newline.
#pragma once

#include <string_view>

#include <httplib.h>

#include "base/json.h"

namespace postwick {

// `encoded` is one JSON value already in the program's dialect, without the
// trailing newline (e.g. a record written by JsonWriter in field order).
void jsonTextAnswer(httplib::Response& response, std::string_view encoded, int status = 200);

void errorAnswer(httplib::Response& response, std::string_view message, int status = 200);

void plainTextError(httplib::Response& response, int status, std::string_view message);

}  // namespace postwick
