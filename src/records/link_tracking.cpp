/*
 * Copies an HTML body in one pass, replacing the web addresses of anchors by numbered click
 * addresses, and reads such a path back into token and number. Each original address is kept at
 * the index its number gives, so the order of the links must not change if a click is to find its
 * address. Broken markup is copied along, not refused.
 */
#include "records/link_tracking.h"

#include <limits>

#include "base/strings.h"

namespace postwick {
namespace {

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFoldAscii(text.substr(0, prefix.size()), prefix);
}

bool isTagSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string unescapeAmpersands(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    // Skips the rest of "&amp;", one level only: "&amp;amp;" becomes "&amp;".
    if (value[i] == '&' && startsWithFolded(value.substr(i), "&amp;")) i += 4;
  }
  return out;
}

bool isWebAddress(std::string_view address) {
  return startsWithFolded(address, "http://") || startsWithFolded(address, "https://");
}

}  // namespace

TrackedLinks trackLinks(std::string_view html, std::string_view base, std::string_view token,
                        std::string_view keep) {
  TrackedLinks out;
  std::size_t i = 0;
  while (i < html.size()) {
    // The third character keeps out <abbr> and the like; a "<a" at the very end is copied as text.
    const bool anchor = html[i] == '<' && i + 2 < html.size() &&
                        (html[i + 1] == 'a' || html[i + 1] == 'A') &&
                        (isTagSpace(html[i + 2]) || html[i + 2] == '>');
    if (!anchor) {
      out.html += html[i++];
      continue;
    }
    // Copy the tag attribute by attribute up to its closing ">".
    out.html.append(html.substr(i, 2));
    i += 2;
    while (i < html.size() && html[i] != '>') {
      if (isTagSpace(html[i]) || html[i] == '/') {
        out.html += html[i++];
        continue;
      }
      std::size_t nameStart = i;
      while (i < html.size() && !isTagSpace(html[i]) && html[i] != '=' && html[i] != '>') ++i;
      std::string_view name = html.substr(nameStart, i - nameStart);
      out.html.append(name);
      std::size_t afterName = i;
      while (i < html.size() && isTagSpace(html[i])) ++i;
      if (i >= html.size() || html[i] != '=') {
        out.html.append(html.substr(afterName, i - afterName));
        continue;
      }
      ++i;
      while (i < html.size() && isTagSpace(html[i])) ++i;
      out.html.append(html.substr(afterName, i - afterName));
      char quote = 0;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) quote = html[i++];
      std::size_t valueStart = i;
      // A quoted value ends only at its own quote, so ">" may stand in it; an unquoted one may
      // contain "/", as addresses do.
      while (i < html.size() &&
             (quote ? html[i] != quote : !isTagSpace(html[i]) && html[i] != '>')) {
        ++i;
      }
      std::string_view value = html.substr(valueStart, i - valueStart);
      const std::string address = unescapeAmpersands(trimSpace(value));
      // keep is compared with the decoded address, so it has to be given with a plain "&".
      const bool track = equalFoldAscii(name, "href") && isWebAddress(address) && address != keep;
      out.html += quote ? std::string(1, quote) : std::string("\"");
      if (track) {
        out.html.append(base).append("/c/").append(token).append("/");
        // The count before the push is the index the address is about to take.
        out.html.append(std::to_string(out.links.size()));
        out.links.push_back(address);
      } else {
        out.html.append(value);
      }
      if (quote && i < html.size()) ++i;  // the closing quote
      // Written even when the input had none, so an unquoted or cut-off value comes out quoted.
      out.html += quote ? std::string(1, quote) : std::string("\"");
    }
    if (i < html.size()) out.html += html[i++];
  }
  return out;
}

// The last slash divides, so a token may itself hold slashes. token and n are written on success
// only.
bool parseClickPath(std::string_view path, std::string& token, std::size_t& n) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  auto number = parseInteger(path.substr(slash + 1), 0, std::numeric_limits<std::int32_t>::max());
  // The digit check turns away a leading sign, as in "abc/+1".
  if (!number || !isAsciiDigit(path[slash + 1])) return false;
  token = std::string(path.substr(0, slash));
  n = static_cast<std::size_t>(*number);
  return true;
}

}  // namespace postwick
