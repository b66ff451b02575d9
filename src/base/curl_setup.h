// What every libcurl handle of the program shares: the library's global
// set-up, and the trust roots the rest of the program's TLS uses.
#pragma once

#include <curl/curl.h>

#include "base/environment.h"

namespace postwick {

// libcurl's global set-up, done once before the first handle; it is not
// thread-safe, so every user calls this first.
void initCurlOnce();

// Has `handle` trust the roots named by SSL_CERT_FILE and SSL_CERT_DIR in
// `env`, each when set; libcurl's defaults otherwise.
void trustEnvironmentRoots(const Environment& env, CURL* handle);

}  // namespace postwick
