/*
 * Takes the host name out of serviceBaseURL and builds the authorization header line.
 */
#include "config/service.h"

#include "config/build_settings.h"

namespace postwick {

std::string serviceHost() {
  std::string_view host = serviceBaseURL;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos)
    host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of(":/"));
  return std::string(host);
}

std::string bearerHeader(std::string_view apiKey) {
  return "Authorization: Bearer " + std::string(apiKey);
}

}  // namespace postwick
