// A finished RFC 5322 message handed to the program (as sendmail is), kept
// byte for byte: its header fields as they were written, folding included,
// and its body. Only line ends change, to CR LF. The edits a submission
// needs (removing Bcc, adding Date, Message-ID and From, rewriting To and
// Cc) touch only the fields they name.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

// Every line of a message is at most this long, CR LF excluded (RFC 5322 2.1.1).
constexpr std::size_t kMaxLineOctets = 998;

struct HeaderField {
  std::string name;  // as written
  std::string raw;   // the whole field, continuation lines included, each ending in CR LF
};

struct SubmittedMessage {
  std::vector<HeaderField> fields;
  std::string body;  // everything after the empty line, CR LF line ends
};

// What reading stopped at: a line over kMaxLineOctets (its 1-based number).
struct MessageReadError {
  std::size_t longLine = 0;
  std::string message() const;  // "line %d is longer than 998 octets"
};

// Reads `input`: line ends CR LF, LF or a lone CR (all become CR LF); with `dotEnds`, a
// line holding one dot ends the message there (the dot is not part of it).
// The header is the fields up to the first empty line; a line that is neither
// a field nor a continuation ends the header early and begins the body.
std::expected<SubmittedMessage, MessageReadError> readSubmittedMessage(std::string_view input,
                                                                       bool dotEnds);

// The message's bytes: the fields in order, the empty line, the body.
std::string messageBytes(const SubmittedMessage& message);

// The value of every field named `name` (letter case ignored), in order,
// unfolded (continuation line breaks removed) and trimmed.
std::vector<std::string> fieldValues(const SubmittedMessage& message, std::string_view name);
bool hasField(const SubmittedMessage& message, std::string_view name);

// Drops every field named `name`.
void removeFields(SubmittedMessage& message, std::string_view name);

// Appends "name: value" at the end of the header.
void addField(SubmittedMessage& message, std::string_view name, std::string_view value);

// Gives every field named `name` the value `rewrite` returns for its
// unfolded value; nullopt keeps the field exactly as it was.
template <typename Rewrite>
void rewriteFields(SubmittedMessage& message, std::string_view name, Rewrite rewrite);

// The address items of a To, Cc or Bcc value (see splitAddressList), group
// syntax ("team: a@x.org, b@x.org;", "undisclosed-recipients:;") reduced to its members.
std::vector<std::string> headerRecipients(std::string_view value);

// The text of the message's plain text part, as it stands in the message
// (transfer encoding not undone, line ends LF): the body of a text/plain
// message, or of the first text/plain part of a multipart one; "" when there
// is none.
std::string plainTextPart(const SubmittedMessage& message);

// ---- implementation of the template ----

std::string foldedField(std::string_view name, std::string_view value);
std::string unfoldedValue(const HeaderField& field);
bool sameFieldName(std::string_view a, std::string_view b);

template <typename Rewrite>
void rewriteFields(SubmittedMessage& message, std::string_view name, Rewrite rewrite) {
  for (HeaderField& field : message.fields) {
    if (!sameFieldName(field.name, name)) continue;
    std::optional<std::string> value = rewrite(unfoldedValue(field));
    if (value) field.raw = foldedField(field.name, *value);
  }
}

}  // namespace postwick
