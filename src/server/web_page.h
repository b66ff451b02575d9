// The built-in web page (web/index.html), compiled into the program at build
// time together with the Content-Security-Policy that admits its inline style
// sheet and script by hash and nothing else.
#pragma once

#include <string_view>

namespace postwick {

std::string_view indexHtml();
std::string_view pageSecurityPolicy();

}  // namespace postwick
