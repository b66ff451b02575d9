/*
 * Splits a finished message into header fields and a body, lets callers look up, drop, append and
 * rewrite fields, and joins the result again. The reader ends each stored line with CR LF and
 * keeps continuation lines inside the field they extend, so joining is plain concatenation around
 * one empty line. Values are read through unfoldedValue and written through foldedField, which
 * undo each other. The search for plain text runs the same reader on the parts of a multipart body
 * and recurses into nested ones.
 */
#include "mail/submitted_message.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "mail/address.h"

namespace postwick {
namespace {

bool isFieldLine(std::string_view line) {
  // A blank before the colon makes this false, so an mbox "From " line with a time in it ends the
  // header instead of becoming a field.
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : line.substr(0, colon)) {
    // Field names are printable ASCII without the colon (RFC 5322 3.6.8).
    if (c < 33 || c > 126) return false;
  }
  return true;
}

bool isContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The header's text of `fields`' Content-Type parameter `name`, unquoted.
std::string parameter(std::string_view value, std::string_view name) {
  std::size_t at = 0;
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    std::string_view rest = trimSpace(value.substr(at));
    if (rest.size() <= name.size() || !equalFoldAscii(rest.substr(0, name.size()), name)) {
      continue;
    }
    // An equals sign must follow, so a longer parameter name that merely begins with `name` does
    // not match.
    rest = trimSpace(rest.substr(name.size()));
    if (rest.empty() || rest[0] != '=') continue;
    rest = trimSpace(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') {
      // For "b1" in quotes the closing quote is at index 3 and the 2 characters between are taken;
      // without a closing quote the rest is.
      std::size_t end = rest.find('"', 1);
      return std::string(rest.substr(1, end == std::string_view::npos ? end : end - 1));
    }
    return std::string(rest.substr(0, rest.find_first_of("; \t")));
  }
  return "";
}

bool isType(std::string_view contentType, std::string_view type) {
  std::string_view bare = trimSpace(contentType.substr(0, contentType.find(';')));
  return equalFoldAscii(bare, type);
}

bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFoldAscii(text.substr(0, prefix.size()), prefix);
}

// The first text/plain leaf of the entity whose header is `header` and body `body`.
std::optional<std::string> firstPlain(const std::string& contentType, std::string_view body,
                                      int depth) {
  // MIME's default type is text/plain, so a missing Content-Type ends the search here too.
  if (contentType.empty() || isType(contentType, "text/plain")) return std::string(body);
  // The outermost call has depth 0, so a multipart at depth 8 is still opened and one at depth 9
  // is not. This bounds the recursion however deeply the input nests.
  if (!startsWithFold(trimSpace(contentType), "multipart/") || depth > 8) return std::nullopt;
  const std::string boundary = parameter(contentType, "boundary");
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  std::size_t at = body.starts_with(delimiter) ? 0 : body.find("\r\n" + delimiter);
  while (at != std::string_view::npos) {
    std::size_t lineEnd = body.find("\r\n", at + (at == 0 ? 0 : 2));
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::string_view after = body.substr(at + (at == 0 ? 0 : 2) + delimiter.size());
    if (after.starts_with("--")) return std::nullopt;  // the closing delimiter
    std::size_t next = body.find("\r\n" + delimiter, lineEnd);
    std::string_view part = body.substr(
        lineEnd + 2, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 2);
    // A part has a header and body of its own. dotEnds is false because a line with one dot is
    // ordinary content here; a part that cannot be read is passed over.
    auto read = readSubmittedMessage(part, false);
    if (read) {
      std::vector<std::string> types = fieldValues(*read, "Content-Type");
      // The line end before the next delimiter belongs to the delimiter.
      if (!part.ends_with('\n') && read->body.ends_with("\r\n"))
        read->body.resize(read->body.size() - 2);
      auto found = firstPlain(types.empty() ? "" : types.front(), read->body, depth + 1);
      if (found) return found;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::string MessageReadError::message() const {
  return fmt::format("line {} is longer than {} octets", longLine, kMaxLineOctets);
}

std::expected<SubmittedMessage, MessageReadError> readSubmittedMessage(std::string_view input,
                                                                       bool dotEnds) {
  SubmittedMessage message;
  bool inHeader = true;
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < input.size()) {
    // CR LF, LF and a lone CR all end a line: a CR left inside a line would
    // reach the server bare, which RFC 5322 2.3 forbids.
    std::size_t end = input.find_first_of("\r\n", at);
    const bool ended = end != std::string_view::npos;
    std::string_view line = input.substr(at, ended ? end - at : std::string_view::npos);
    at = !ended                                                                   ? input.size()
         : input[end] == '\r' && end + 1 < input.size() && input[end + 1] == '\n' ? end + 2
                                                                                  : end + 1;
    ++number;
    // Tested before the length and the header state, so the dot also ends a message inside its
    // header, and an overlong line after it is no error.
    if (dotEnds && line == ".") break;
    if (line.size() > kMaxLineOctets) return std::unexpected(MessageReadError{number});
    if (inHeader) {
      // The separator is not stored, as messageBytes writes it back; later empty lines are body
      // content.
      if (line.empty()) {
        inHeader = false;
        continue;
      }
      // Before the first field there is nothing to continue. The leading blank then fails
      // isFieldLine as well, so the line begins the body.
      if (isContinuation(line) && !message.fields.empty()) {
        message.fields.back().raw.append(line).append("\r\n");
        continue;
      }
      if (isFieldLine(line)) {
        std::string name(trimSpace(line.substr(0, line.find(':'))));
        message.fields.push_back({std::move(name), std::string(line) + "\r\n"});
        continue;
      }
      inHeader = false;  // no empty line before the body: it gets one
    }
    message.body.append(line).append("\r\n");
  }
  return message;
}

std::string messageBytes(const SubmittedMessage& message) {
  std::string out;
  for (const HeaderField& field : message.fields) out += field.raw;
  out += "\r\n";
  out += message.body;
  return out;
}

bool sameFieldName(std::string_view a, std::string_view b) {
  return equalFoldAscii(a, b);
}

std::string unfoldedValue(const HeaderField& field) {
  // Only CR and LF are removed; the blank that opens a continuation line stays and separates the
  // items. A raw text without a colon is used whole, since npos + 1 wraps to 0.
  std::string_view raw = field.raw;
  raw = raw.substr(raw.find(':') + 1);
  std::string value;
  for (char c : raw) {
    if (c != '\r' && c != '\n') value += c;
  }
  return std::string(trimSpace(value));
}

std::vector<std::string> fieldValues(const SubmittedMessage& message, std::string_view name) {
  std::vector<std::string> values;
  for (const HeaderField& field : message.fields) {
    if (sameFieldName(field.name, name)) values.push_back(unfoldedValue(field));
  }
  return values;
}

bool hasField(const SubmittedMessage& message, std::string_view name) {
  for (const HeaderField& field : message.fields) {
    if (sameFieldName(field.name, name)) return true;
  }
  return false;
}

void removeFields(SubmittedMessage& message, std::string_view name) {
  std::erase_if(message.fields,
                [&](const HeaderField& field) { return sameFieldName(field.name, name); });
}

std::string foldedField(std::string_view name, std::string_view value) {
  // Folds after the commas of a list so that lines stay near 78 octets.
  std::string out = fmt::format("{}: ", name);
  // The space after each comma is skipped and written again as a space or a fold. With 20-octet
  // addresses after "To: " the first line grows to 4 + 21 + 22 + 22 = 69 octets; 21 more would
  // pass 78, so the fourth address starts a new line.
  std::size_t lineStart = 0;
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t comma = value.find(", ", at);
    std::string_view piece =
        value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma + 1 - at);
    if (at > 0 && out.size() - lineStart + piece.size() > 78) {
      out += "\r\n ";
      lineStart = out.size() - 1;
    } else if (at > 0) {
      out += ' ';
    }
    out += piece;
    at = comma == std::string_view::npos ? value.size() : comma + 2;
  }
  out += "\r\n";
  return out;
}

void addField(SubmittedMessage& message, std::string_view name, std::string_view value) {
  message.fields.push_back({std::string(name), foldedField(name, value)});
}

std::vector<std::string> headerRecipients(std::string_view value) {
  std::vector<std::string> items;
  for (std::string item : splitAddressList(value)) {
    // A group's name ends at a colon outside quotes and angle brackets.
    bool quoted = false;
    int angle = 0;
    for (std::size_t i = 0; i < item.size(); ++i) {
      char c = item[i];
      // Skips the escaped character, so a \" does not end the quoted name.
      if (c == '\\' && quoted) {
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '<') {
        ++angle;
      } else if (!quoted && c == '>') {
        --angle;
      } else if (!quoted && angle == 0 && c == ':') {
        // The first item of a group loses the group's name here, and the last one its semicolon
        // below; an empty group leaves nothing and is dropped.
        item = std::string(trimSpace(std::string_view(item).substr(i + 1)));
        break;
      }
    }
    if (item.ends_with(';')) item = std::string(trimSpace(item.substr(0, item.size() - 1)));
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::string plainTextPart(const SubmittedMessage& message) {
  // The first Content-Type decides when there are several.
  std::vector<std::string> types = fieldValues(message, "Content-Type");
  std::string text = firstPlain(types.empty() ? "" : types.front(), message.body, 0).value_or("");
  return crlfToLf(text);  // with the line ends the caller wrote, as other records keep them
}

}  // namespace postwick
