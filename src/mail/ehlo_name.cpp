/*
 * Picks the EHLO name by falling back from one source to the next: ehloName returns a configured
 * name without any lookup, and otherwise passes the resolver's answer and the sender to
 * chooseEhloName, which works on text alone.
 */
#include "mail/ehlo_name.h"

#include <unistd.h>

#include <climits>

#include "base/name_lookup.h"

namespace postwick {

std::string chooseEhloName(std::string_view configured, std::string_view canonical,
                           std::string_view sender) {
  if (!configured.empty()) return std::string(configured);
  if (canonical.find('.') != std::string_view::npos) return std::string(canonical);
  // The last @ counts, as a quoted local part may hold one too: "a@b"@example.test gives
  // example.test.
  const std::size_t at = sender.rfind('@');
  if (at != std::string_view::npos && at + 1 < sender.size()) {
    return std::string(sender.substr(at + 1));
  }
  return canonical.empty() ? "localhost" : std::string(canonical);
}

std::string canonicalHostName(std::chrono::steady_clock::time_point deadline) {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back so that the name ends in a zero even if it was cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  auto found = lookupAddresses(name, "", hints, deadline);
  if (!found || *found == nullptr || (*found)->ai_canonname == nullptr) return name;
  return (*found)->ai_canonname;
}

std::string ehloName(const Config& config, std::chrono::steady_clock::time_point deadline) {
  if (!config.HeloName.empty()) return config.HeloName;
  return chooseEhloName("", canonicalHostName(deadline), config.From);
}

}  // namespace postwick
