/*
 * Global set-up runs through a once flag, so concurrent first callers wait until it is done.
 */
#include "base/curl_setup.h"

#include <mutex>
#include <string>

namespace postwick {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void trustEnvironmentRoots(const Environment& env, CURL* handle) {
  // libcurl copies string options, so the local string may go out of scope after the call.
  if (std::string file = env.variable("SSL_CERT_FILE"); !file.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, file.c_str());
  }
  if (std::string dir = env.variable("SSL_CERT_DIR"); !dir.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAPATH, dir.c_str());
  }
}

}  // namespace postwick
