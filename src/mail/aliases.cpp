/*
 * Parses the aliases text into a map of lower-case names plus a fallback list, and expands a local
 * name through them to full addresses. parseAliases checks the targets up front, so resolveInto
 * can follow local ones by recursion and copy the rest unchecked. resolveAlias is the entry point:
 * it passes other items through, starts the recursion at depth 0 and puts the caller's display
 * name back on a single result.
 */
#include "mail/aliases.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "mail/address.h"

namespace postwick {
namespace {

// The name before the last "<", without its outer quotes; empty when there is none. Searching from
// the end matters for a quoted name such as "a<b>" that holds a "<" itself.
std::string displayNameOf(std::string_view item) {
  std::string_view text = trimSpace(item);
  std::size_t open = text.rfind('<');
  if (open == std::string_view::npos || open == 0) return "";
  std::string_view name = trimSpace(text.substr(0, open));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return std::string(name);
}

// Appends what `mailbox` stands for; false when nothing covers a local name.
// Aliases that name one another stop at a depth where a loop must be.
bool resolveInto(const Aliases& aliases, const std::string& mailbox, int depth,
                 std::vector<std::string>& out) {
  auto found = aliases.names.find(asciiLower(mailbox));
  // Depths 0 to 8 expand entries, so "loop: loop" is looked up ten times and the tenth takes the
  // fallback.
  if (found == aliases.names.end() || depth > 8) {
    if (aliases.fallback.empty()) return false;
    // Copied without resolving, as parseAliases refuses local names in the default.
    out.insert(out.end(), aliases.fallback.begin(), aliases.fallback.end());
    return true;
  }
  for (const std::string& target : found->second) {
    if (!isLocalName(target)) {
      out.push_back(target);
    } else if (!resolveInto(aliases, mailboxOf(target), depth + 1, out)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<Aliases> parseAliases(std::string_view text) {
  Aliases aliases;
  int number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // On a last line without a line break `end` is npos; the count is then huge and substr stops
    // at the end of the text.
    std::string_view line = trimSpace(text.substr(at, end - at));
    at = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return fail(fmt::format("line {}: expected \"name: address\"", number));
    }
    std::string name = asciiLower(trimSpace(line.substr(0, colon)));
    std::vector<std::string> targets = splitAddressList(line.substr(colon + 1));
    if (name.empty()) return fail(fmt::format("line {}: no name before the colon", number));
    if (targets.empty()) return fail(fmt::format("line {}: no address for {}", number, name));
    for (const std::string& target : targets) {
      // Local targets are not looked up here, so an entry may name one defined further down.
      if (isLocalName(target)) {
        if (name != "default") continue;
        return fail(fmt::format("line {}: the default must be a full address", number));
      }
      if (auto checked = parseAddress(target); !checked) {
        return fail(checked.error().wrap(fmt::format("line {}", number)));
      }
    }
    if (name == "default") {
      aliases.fallback = std::move(targets);
    } else {
      aliases.names[name] = std::move(targets);
    }
  }
  return aliases;
}

bool isLocalName(std::string_view item) {
  std::string mailbox = mailboxOf(item);
  return !mailbox.empty() && mailbox.find('@') == std::string::npos;
}

std::optional<std::vector<std::string>> resolveAlias(const Aliases& aliases,
                                                     std::string_view item) {
  if (!isLocalName(item)) return std::vector<std::string>{std::string(trimSpace(item))};
  std::vector<std::string> out;
  if (!resolveInto(aliases, mailboxOf(item), 0, out)) return std::nullopt;
  const std::string name = displayNameOf(item);
  // A quote or backslash in the name would need escaping inside the quotes added below, so such a
  // result stays without the name.
  const bool plainName = name.find_first_of("\"\\") == std::string::npos;
  if (out.size() == 1 && !name.empty() && plainName && displayNameOf(out.front()).empty()) {
    auto address = parseAddress(out.front());
    if (address) out.front() = fmt::format("\"{}\" <{}>", name, address->mailbox);
  }
  return out;
}

}  // namespace postwick
