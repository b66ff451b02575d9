#include "base/mailbox.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace postwick {
namespace {

constexpr std::size_t kMaxMailbox = 254;  // a path of 256 octets, brackets included
constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxDomain = 255;
constexpr std::size_t kMaxLabel = 63;

// RFC 5322 atext; bytes of non-ASCII characters count too (RFC 6531, RFC 6532).
bool isAtext(unsigned char c) {
  return c >= 0x80 || isAsciiAlnum(static_cast<char>(c)) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// Valid UTF-8 without control characters (C0 but tab, DEL, C1): what passes
// can neither end a protocol line nor hide in one. Every byte from 0x80 up is
// then part of a printable non-ASCII character.
bool isCleanText(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char ch = decodeUtf8(text);
    if (!ch.valid) return false;
    if ((ch.code < 0x20 && ch.code != '\t') || (ch.code >= 0x7f && ch.code <= 0x9f)) return false;
    text.remove_prefix(ch.size);
  }
  return true;
}

// Atoms joined by single dots.
bool isDotString(std::string_view text) {
  bool afterDot = true;  // a dot may neither start nor follow a dot
  for (unsigned char c : text) {
    if (c == '.') {
      if (afterDot) return false;
      afterDot = true;
    } else if (isAtext(c)) {
      afterDot = false;
    } else {
      return false;
    }
  }
  return !afterDot;
}

// The RFC 5321 quoted string at the start of `text`: its length with both
// quotes, 0 when there is none; `content` gets it unescaped.
std::size_t readQuotedLocalPart(std::string_view text, std::string& content) {
  if (text.empty() || text.front() != '"') return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c < 0x20 || c == 0x7f) return 0;
    if (c == '\\') {
      if (i + 1 == text.size()) return 0;
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next < 0x20 || next > 0x7e) return 0;
      content += static_cast<char>(next);
      ++i;
      continue;
    }
    content += static_cast<char>(c);
  }
  return 0;
}

// A label of letters, digits and inner hyphens; one with non-ASCII characters
// is a U-label, whose length counts in its A-label form, not here.
bool isLabel(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  bool ascii = true;
  for (unsigned char c : label) {
    if (c >= 0x80) {
      ascii = false;
    } else if (!isAsciiAlnum(static_cast<char>(c)) && c != '-') {
      return false;
    }
  }
  return !ascii || label.size() <= kMaxLabel;
}

bool isDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomain) return false;
  for (const std::string& label : split(domain, '.')) {
    if (!isLabel(label)) return false;
  }
  return true;
}

// "[1.2.3.4]" or "[IPv6:...]"; general address literals have no standard tag
// in use and are refused.
bool isAddressLiteral(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string inner(text.substr(1, text.size() - 2));
  if (inner.size() > 5 && equalFoldAscii(std::string_view(inner).substr(0, 5), "IPv6:")) {
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, inner.c_str() + 5, &parsed) == 1;
  }
  const std::vector<std::string> parts = split(inner, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 3) return false;
    auto value = parseInteger(part, 0, 255);
    if (!value || part.front() == '+' || part.front() == '-') return false;
  }
  return true;
}

std::string quoted(std::string_view content) {
  std::string out = "\"";
  for (char c : content) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Whether clean `text` is an RFC 5321 mailbox; `key` (when given) gets its
// comparison key.
bool readMailbox(std::string_view text, std::string* key) {
  if (text.empty() || text.size() > kMaxMailbox) return false;
  std::size_t at = 0;
  std::string local;
  if (text.front() == '"') {
    std::string content;
    at = readQuotedLocalPart(text, content);
    if (at == 0 || at == text.size() || text[at] != '@') return false;
    local = isDotString(content) ? content : quoted(content);
  } else {
    at = text.find('@');
    if (at == std::string_view::npos || !isDotString(text.substr(0, at))) return false;
    local = text.substr(0, at);
  }
  if (at > kMaxLocalPart) return false;
  const std::string_view domain = text.substr(at + 1);
  if (!(domain.starts_with('[') ? isAddressLiteral(domain) : isDomain(domain))) return false;
  if (key != nullptr) *key = asciiLower(local) + "@" + asciiLower(domain);
  return true;
}

// Whether clean `text` is a display name: atoms (dots allowed, as mail readers
// write initials), quoted strings and blanks. `name` gets it unquoted.
bool readPhrase(std::string_view text, std::string& name) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '"') {
      if (c != ' ' && c != '\t' && c != '.' && !isAtext(c)) return false;
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    for (++i;; ++i) {
      if (i >= text.size()) return false;
      if (text[i] == '"') break;
      if (text[i] == '\\' && ++i == text.size()) return false;
      name += text[i];
    }
    ++i;
  }
  return true;
}

// Where the angle bracket of "Name <mailbox>" opens: the first "<" outside a
// quoted string.
std::size_t angleStart(std::string_view item) {
  bool inQuotes = false;
  for (std::size_t i = 0; i < item.size(); ++i) {
    if (inQuotes && item[i] == '\\') {
      ++i;
    } else if (item[i] == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && item[i] == '<') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> splitAddressList(std::string_view text) {
  std::vector<std::string> items;
  bool inQuotes = false;
  bool inAngles = false;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    std::string_view item = trimSpace(text.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      }
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == '<') {
      inAngles = true;
    } else if (c == '>') {
      inAngles = false;
    } else if (c == ',' && !inAngles) {
      take(i);
    }
  }
  take(text.size());
  return items;
}

std::string invalidAddress(std::string_view item) {
  return fmt::format("invalid address {:?}", item);
}

Result<Address> parseAddress(std::string_view item) {
  if (!isCleanText(item)) return fail(invalidAddress(item));
  Address address;
  if (item.ends_with('>')) {
    const std::size_t open = angleStart(item);
    if (open == std::string_view::npos) return fail(invalidAddress(item));
    const std::string_view mailbox = item.substr(open + 1, item.size() - open - 2);
    if (!readPhrase(trimBlanks(item.substr(0, open)), address.displayName) ||
        !readMailbox(mailbox, nullptr)) {
      return fail(invalidAddress(item));
    }
    address.mailbox = mailbox;
    address.angled = true;
    return address;
  }
  if (!readMailbox(item, nullptr)) return fail(invalidAddress(item));
  address.mailbox = item;
  return address;
}

Status checkMailbox(std::string_view text) {
  if (!isCleanText(text) || !readMailbox(text, nullptr)) return fail(invalidAddress(text));
  return {};
}

Status checkAddressList(const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    if (auto parsed = parseAddress(item); !parsed) return fail(parsed.error());
  }
  return {};
}

std::string mailboxOf(std::string_view item) {
  item = trimSpace(item);
  if (auto parsed = parseAddress(item)) return std::move(parsed->mailbox);
  // Text that is no address: what stands in angle brackets, if anything does.
  const std::size_t open = item.rfind('<');
  if (open != std::string_view::npos) {
    const std::size_t close = item.find('>', open);
    if (close != std::string_view::npos) item = item.substr(open + 1, close - open - 1);
  }
  return std::string(trimSpace(item));
}

std::string addressKey(std::string_view item) {
  item = trimSpace(item);
  std::string key;
  if (auto parsed = parseAddress(item); parsed && readMailbox(parsed->mailbox, &key)) return key;
  return asciiLower(mailboxOf(item));
}

bool sameMailbox(std::string_view a, std::string_view b) {
  return addressKey(a) == addressKey(b);
}

}  // namespace postwick
