// The page handler: the built-in web page for any method and any path that no
// other route takes.
#pragma once

#include <httplib.h>

#include "server/router.h"

namespace postwick {

// Status 200 with the page and the headers that keep it from being framed,
// sniffed or leaking its address, and that confine it to its own inline code.
void answerPage(httplib::Response& response);

void handlePage(Exchange& exchange);

}  // namespace postwick
