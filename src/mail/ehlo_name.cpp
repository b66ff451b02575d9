#include "mail/ehlo_name.h"

#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace postwick {

std::string chooseEhloName(std::string_view configured, std::string_view canonical,
                           std::string_view sender) {
  if (!configured.empty()) return std::string(configured);
  if (canonical.find('.') != std::string_view::npos) return std::string(canonical);
  const std::size_t at = sender.rfind('@');
  if (at != std::string_view::npos && at + 1 < sender.size()) {
    return std::string(sender.substr(at + 1));
  }
  return canonical.empty() ? "localhost" : std::string(canonical);
}

std::string canonicalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return name;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  if (found == nullptr || found->ai_canonname == nullptr) return name;
  return found->ai_canonname;
}

std::string ehloName(const Config& config) {
  if (!config.HeloName.empty()) return config.HeloName;
  return chooseEhloName("", canonicalHostName(), config.From);
}

}  // namespace postwick
