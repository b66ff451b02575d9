// Link tracking: the http(s) links of an HTML body go through the service's
// click route, {base}/c/{token}/{n}, which records the click and redirects to
// the n-th original address as the record stores it (SentEntry::Links).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/sent_log.h"

namespace postwick {

struct TrackedLinks {
  std::string html;                // with the tracked addresses in place
  std::vector<std::string> links;  // the original addresses, n from 0
};

// Every href of an <a> element (names in any letter case; the value quoted or
// not) whose address starts with http:// or https:// (any case) becomes
// {base}/c/{token}/{n}, except `keep` (the unsubscribe address), which stays
// as it is. The stored address is the attribute's value with "&amp;" read as
// "&" and surrounding blanks removed; everything else is copied unchanged.
TrackedLinks trackLinks(std::string_view html, std::string_view base, std::string_view token,
                        std::string_view keep);

// The path of a click after "/c/": the token and the link's number, or false
// when it is not "<token>/<decimal number>".
bool parseClickPath(std::string_view path, std::string& token, std::size_t& n);

}  // namespace postwick
