// Safe header values. Plain printable ASCII is written as it is; anything that
// could start a new header line is refused; other text is encoded so that it
// survives transport and decodes back to the original (RFC 2047, RFC 2231).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

// Fails with "invalid <what>: contains a line break or NUL byte" when `value`
// holds CR, LF or NUL: such a value would end the header line and let its
// rest be read as further header lines.
Status checkHeaderValue(std::string_view what, std::string_view value);

// The longest header value written on one line; SMTP caps a line at 998
// characters, and the header's name comes before the value.
inline constexpr std::size_t kMaxUnfoldedValue = 900;

// An unstructured header value (the Subject): unchanged when it is printable
// ASCII (tabs allowed) of at most kMaxUnfoldedValue characters with no word in
// the form of an encoded-word ("=?cs?B?QQ==?=" would be read as "A"), else UTF-8 B
// encoded-words of at most 72 characters, split between characters and folded
// onto continuation lines. Precondition: checkHeaderValue passed.
std::string encodeHeaderText(std::string_view text);

// The addresses joined by ", ", folded after each comma when that line would
// pass kMaxUnfoldedValue.
std::string addressList(const std::vector<std::string>& addresses);

// A display name for the From line: unchanged when printable ASCII without
// RFC 5322 specials, a quoted string when it holds specials (so "Doe, Jane"
// stays one name), encoded-words when it holds anything else or a word in the
// form of an encoded-word, or when the plain or quoted form would be longer
// than kMaxUnfoldedValue.
// Precondition: checkHeaderValue passed.
std::string encodeDisplayName(std::string_view name);

// The header line "Name: value" (without its CR LF, its folds as "\r\n "),
// folded before white space outside quoted strings so that each line holds at
// most 78 characters where the text allows; a run without such room stays
// whole on its line. No line is left with white space alone.
std::string foldHeader(std::string_view line);

// The file-name parameters of Content-Disposition: filename="<name>" for
// printable ASCII without quotation marks or backslashes; otherwise an RFC 2231
// filename*=UTF-8''<percent-encoded> followed by an ASCII stand-in filename in
// which every other character became "_". Precondition: checkHeaderValue passed.
std::string fileNameParams(std::string_view name);

}  // namespace postwick
