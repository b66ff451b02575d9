/*
 * Sorts one raw message into a MessageKind and finds the token that ties it to a sent mail.
 * classifyMessage parses the bytes, and collect walks the MIME tree once to fill a ReportParts.
 * One of three readers then works from those parts: a delivery status first, a feedback report
 * next, and plain text only when neither is there. Each reader fills the shared Classification and
 * takes the token from reportToken, whose sources run from the returned mail to the address the
 * report went to. What no reader claims is checked for the marks of an automatic answer.
 */
#include "bounces/classify_message.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "base/strings.h"
#include "bounces/report_fields.h"

namespace postwick {
namespace {

// Gives back one GObject reference. A GPtr must therefore own the reference it is made from;
// pointers that GMime only lends need a g_object_ref first, as in collect.
struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

// GMime keeps its type registry in the process; it is set up once.
void initGMime() {
  // call_once lets several threads classify at the same time without setting GMime up twice.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The stream and the parser give up their references on return, and the message lives on by
// itself. The result is null when GMime can make no message of the bytes, so callers test it.
GPtr<GMimeMessage> parseMessage(std::string_view bytes) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// A missing header and an empty one both come back as "". Where mere presence counts, as in
// isAutoReply, the code asks GMime directly.
std::string header(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  return value == nullptr ? std::string() : std::string(trimSpace(value));
}

bool hasType(GMimeObject* object, const char* type, const char* subtype) {
  return g_mime_content_type_is_type(g_mime_object_get_content_type(object), type, subtype);
}

// The body of a leaf part with its transfer encoding undone.
std::string content(GMimeObject* object) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  if (wrapper == nullptr) return {};
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, out.get());
  // The byte array belongs to the stream, so its bytes are copied out before `out` is released.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string text(GMimeObject* object) {
  // GMime converts the part from its declared charset to UTF-8 here. When it returns nothing, the
  // decoded bytes are used as they are, so a status code in them can still be found.
  char* converted = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
  if (converted == nullptr) return content(object);
  std::string out(converted);
  g_free(converted);
  return out;
}

// The parts of a message that a report is made of.
struct ReportParts {
  // Optional, because an empty part differs from none: the presence of the part alone picks the
  // branch in classifyMessage.
  std::optional<std::string> deliveryStatus;
  std::optional<std::string> feedbackReport;
  std::vector<GPtr<GMimeMessage>> returned;  // returned messages or header blocks
  // The text/plain parts in the order of the walk, each ended by a line break, so that a header
  // line opening one part still stands at the start of a line for headerLine.
  std::string plainText;
};

// Goes down into multiparts but not into a returned message. The text and reports inside the mail
// that came back therefore never mix with those of the report itself.
void collect(GMimeObject* object, ReportParts& parts) {
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      collect(g_mime_multipart_get_part(multipart, i), parts);
    }
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) {
      // The part keeps its own reference to the inner message. Without this extra one, the GPtr
      // would release a reference it does not own.
      g_object_ref(inner);
      parts.returned.emplace_back(inner);
    }
  } else if (GMIME_IS_PART(object)) {
    if (hasType(object, "message", "delivery-status") ||
        hasType(object, "message", "global-delivery-status")) {
      // The first such part wins; later ones in the same message are passed over.
      if (!parts.deliveryStatus) parts.deliveryStatus = content(object);
    } else if (hasType(object, "message", "feedback-report")) {
      if (!parts.feedbackReport) parts.feedbackReport = content(object);
    } else if (hasType(object, "text", "rfc822-headers") ||
               hasType(object, "message", "global-headers")) {
      // Headers alone read as a message without a body.
      if (auto headers = parseMessage(content(object) + "\r\n\r\n")) {
        parts.returned.push_back(std::move(headers));
      }
    } else if (hasType(object, "text", "plain") && GMIME_IS_TEXT_PART(object)) {
      parts.plainText += text(object);
      parts.plainText += '\n';
    }
  }
}

// The token in a VERP address within `value`: the 32 digits between the
// separator and an "@".
std::string verpToken(std::string_view value, std::string_view separator) {
  if (separator.empty()) return {};
  for (std::size_t at = value.find('@'); at != std::string_view::npos;
       at = value.find('@', at + 1)) {
    // Keeps the subtractions below from wrapping around zero. In "bounces+<token>@host" the "@" is
    // at 40, so the token starts at 40 - 32 = 8 and the separator is looked for at 7.
    if (at < 32 + separator.size()) continue;
    std::string_view token = value.substr(at - 32, 32);
    if (isTrackingToken(token) &&
        value.substr(at - 32 - separator.size(), separator.size()) == separator) {
      return std::string(token);
    }
  }
  return {};
}

// The left part of a Message-ID (with or without angle brackets) when it is a token.
std::string messageIdToken(std::string_view id) {
  id = trimSpace(id);
  if (id.starts_with('<')) id.remove_prefix(1);
  // The cut at "@" also drops a closing bracket, so only the opening one has to be removed by
  // hand.
  std::string_view left = id.substr(0, id.find('@'));
  return isTrackingToken(left) ? std::string(left) : std::string();
}

std::string returnedToken(GMimeMessage* message, std::string_view separator) {
  auto* object = GMIME_OBJECT(message);
  // The token header comes before the Message-ID because a provider may replace the ID on the way.
  // A header value that is no token does not end the search; the next source is tried.
  if (std::string token = header(object, "X-Postwick-Token"); isTrackingToken(token)) return token;
  if (std::string token = messageIdToken(header(object, "Message-ID")); !token.empty()) {
    return token;
  }
  for (const char* name : {"Return-Path", "To"}) {
    if (std::string token = verpToken(header(object, name), separator); !token.empty()) {
      return token;
    }
  }
  return {};
}

// The token a report names: its returned parts first, then `fallback`, then the
// VERP address the report itself was sent to.
std::string reportToken(GMimeMessage* outer, const ReportParts& parts, std::string_view separator,
                        std::string_view fallback) {
  for (const auto& returned : parts.returned) {
    // The returned messages are asked in the order collect found them, and the first token ends
    // the search.
    if (std::string token = returnedToken(returned.get(), separator); !token.empty()) return token;
  }
  // The fallback is the envelope ID of a delivery status; the other callers pass "", which leaves
  // the report's own addresses as the last source.
  if (isTrackingToken(fallback)) return std::string(fallback);
  for (const char* name : {"Delivered-To", "X-Original-To", "Envelope-To", "To"}) {
    if (std::string token = verpToken(header(GMIME_OBJECT(outer), name), separator);
        !token.empty()) {
      return token;
    }
  }
  return {};
}

// The first RFC 3463 status code (class 2, 4 or 5) in `text`, standing alone.
std::string findStatusCode(std::string_view text) {
  // Counts the digits from `from` on, at most `most` of them. It gives 0 at or past the end of the
  // text, so callers may ask there.
  auto digits = [&](std::size_t from, std::size_t most) {
    std::size_t n = 0;
    while (from + n < text.size() && n < most && isAsciiDigit(text[from + n])) ++n;
    return n;
  };
  // The shortest code, such as "5.1.1", has five characters, so text[i + 1] is in range below.
  for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
    const char first = text[i];
    if (first != '2' && first != '4' && first != '5') continue;
    if (i > 0 && (isAsciiDigit(text[i - 1]) || text[i - 1] == '.')) continue;
    if (text[i + 1] != '.') continue;
    std::size_t second = digits(i + 2, 3);
    if (second == 0 || i + 2 + second >= text.size() || text[i + 2 + second] != '.') continue;
    std::size_t third = digits(i + 3 + second, 3);
    if (third == 0) continue;
    // With "5.7.26" at i = 0, `second` is 1, the last group starts at 4 and has 2 digits, and
    // `end` is 0 + 3 + 1 + 2 = 6.
    std::size_t end = i + 3 + second + third;
    // The last group has at most three digits, so "5.1.1234" is refused rather than cut to
    // "5.1.123".
    if (end < text.size() && isAsciiDigit(text[end])) continue;
    if (end + 1 < text.size() && text[end] == '.' && isAsciiDigit(text[end + 1])) continue;
    return std::string(text.substr(i, end - i));
  }
  return {};
}

std::string mailbox(std::string_view address) {
  address = withoutType(address);
  const auto open = address.find('<');
  const auto close = address.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    address = address.substr(open + 1, close - open - 1);
  }
  return std::string(trimSpace(address));
}

// The first address of a To header, as a mailbox.
std::string firstAddress(GMimeMessage* message) {
  InternetAddressList* list = g_mime_message_get_to(message);
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // A list may also hold groups, which have no address of their own; they are passed over.
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      return internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
  }
  return {};
}

// Turns each recipient block into one entry. The envelope ID goes out by reference because
// classifyMessage needs it afterwards as the fallback for the token.
void classifyDeliveryStatus(const std::string& body, Classification& result,
                            std::string& envelopeId) {
  for (const FieldBlock& block : parseFieldBlocks(body)) {
    if (envelopeId.empty()) envelopeId = fieldValue(block, "Original-Envelope-Id");
    std::string action = asciiLower(trimSpace(fieldValue(block, "Action")));
    std::string final = fieldValue(block, "Final-Recipient");
    std::string original = fieldValue(block, "Original-Recipient");
    // A delivery status opens with a block about the whole message, which has no Action or
    // recipient and so is skipped here, after its envelope ID was read.
    if (action.empty() || (final.empty() && original.empty())) continue;
    // Drops a comment or other words behind the action: "failed (mailbox full)" becomes "failed".
    action = action.substr(0, action.find_first_of(" \t("));
    const std::string diagnostic = fieldValue(block, "Diagnostic-Code");
    std::string status = findStatusCode(fieldValue(block, "Status"));
    // Without a usable Status field the code comes from the diagnostic: "550 5.1.1 User unknown"
    // gives "5.1.1", as "550" has no dot after its first digit.
    if (status.empty()) status = findStatusCode(withoutType(diagnostic));
    result.recipients.push_back({.action = std::move(action),
                                 .status = std::move(status),
                                 .recipient = mailbox(original.empty() ? final : original),
                                 .reason = bounceReason(diagnostic)});
  }
  // A report whose blocks name no recipient with an action says nothing that could be acted on.
  result.kind = result.recipients.empty() ? MessageKind::Unknown : MessageKind::Report;
}

// Reads the first field block only. A feedback type other than "abuse" is no complaint and ends as
// Unknown.
void classifyFeedback(const std::string& body, const ReportParts& parts, Classification& result) {
  const auto blocks = parseFieldBlocks(body);
  // Stands in for a missing block; it must live as long as the reference bound to it.
  const FieldBlock none;
  const FieldBlock& fields = blocks.empty() ? none : blocks.front();
  if (!equalFoldAscii(trimSpace(fieldValue(fields, "Feedback-Type")), "abuse")) {
    result.kind = MessageKind::Unknown;
    return;
  }
  result.complainant = mailbox(fieldValue(fields, "Original-Rcpt-To"));
  // Some reports leave the recipient out, so the To header of the first returned message answers
  // instead.
  if (result.complainant.empty() && !parts.returned.empty()) {
    result.complainant = firstAddress(parts.returned.front().get());
  }
  result.kind = result.complainant.empty() ? MessageKind::Unknown : MessageKind::Complaint;
}

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  // Only the text is lowered, so `prefix` must be given in lower case.
  return text.size() >= prefix.size() && asciiLower(text.substr(0, prefix.size())) == prefix;
}

// A subject that an automatic answer starts with.
bool hasAutoReplySubject(GMimeMessage* message) {
  const char* subject = g_mime_message_get_subject(message);
  if (subject == nullptr) return false;
  const std::string_view shown = trimSpace(subject);
  // Entries must be in lower case. They count only at the start of the subject, so "Re: vacation
  // plans" is no automatic answer.
  constexpr std::string_view kMarks[] = {
      "out of office",
      "automatic reply",
      "auto reply",
      "autoreply",
      "auto-reply",
      "auto:",
      "abwesenheitsnotiz",
      "automatische antwort",
      "abwesend",
      "réponse automatique",
      "respuesta automática",
      "risposta automatica",
      "automatisch antwoord",
      "resposta automática",
      "vacation",
  };
  for (std::string_view mark : kMarks) {
    if (startsWithFolded(shown, mark)) return true;
  }
  return false;
}

bool isAutoReply(GMimeMessage* message) {
  auto* object = GMIME_OBJECT(message);
  if (asciiLower(header(object, "Auto-Submitted")).starts_with("auto-replied")) return true;
  // These two count by being there, whatever their value, even an empty one.
  if (g_mime_object_get_header(object, "X-Autoreply") != nullptr ||
      g_mime_object_get_header(object, "X-Autorespond") != nullptr) {
    return true;
  }
  return asciiLower(header(object, "Precedence")) == "auto_reply" || hasAutoReplySubject(message);
}

// Whether a message reads as a plain-text bounce: sent by a mail daemon or
// with a subject that says a delivery failed.
bool looksLikeBounce(GMimeMessage* message) {
  // The whole header is searched, so the words count in the display name as well as in the
  // address.
  const std::string from = asciiLower(header(GMIME_OBJECT(message), "From"));
  if (from.find("mailer-daemon") != std::string::npos ||
      from.find("postmaster") != std::string::npos) {
    return true;
  }
  const char* subject = g_mime_message_get_subject(message);
  if (subject == nullptr) return false;
  const std::string lower = asciiLower(subject);
  constexpr std::string_view kWords[] = {"undeliver",      "delivery fail",   "delivery status",
                                         "failure notice", "returned mail",   "mail delivery",
                                         "not delivered",  "delivery problem"};
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The value of the first header line `name` (any letter case) in a text.
std::string headerLine(std::string_view text, std::string_view name) {
  // The search runs on the lowered copy, but the value is cut from `text`, so tokens and addresses
  // keep their letter case. Lowering ASCII letters leaves the offsets the same.
  const std::string lower = asciiLower(text);
  const std::string wanted = asciiLower(name) + ":";
  for (std::size_t at = lower.find(wanted); at != std::string::npos;
       at = lower.find(wanted, at + 1)) {
    // The name must open a line; otherwise "To:" would be found inside "Reply-To:".
    if (at != 0 && lower[at - 1] != '\n') continue;
    std::string_view rest = text.substr(at + wanted.size());
    return std::string(trimSpace(rest.substr(0, rest.find('\n'))));
  }
  return {};
}

// A bounce written as text with the returned headers quoted in it.
void classifyPlainText(GMimeMessage* outer, const ReportParts& parts, std::string_view separator,
                       Classification& result) {
  const std::string& body = parts.plainText;
  // Attached headers and VERP addresses are tried first, then the header lines quoted in the text.
  std::string token = reportToken(outer, parts, separator, "");
  if (token.empty()) {
    if (std::string quoted = headerLine(body, "X-Postwick-Token"); isTrackingToken(quoted)) {
      token = quoted;
    } else {
      token = messageIdToken(headerLine(body, "Message-ID"));
    }
  }
  // The kind stays Other here, which tells classifyMessage to go on to the marks of an automatic
  // reply.
  if (token.empty()) return;  // not about our mail
  result.token = token;
  const std::string status = findStatusCode(body);
  if (status.empty()) {
    result.kind = MessageKind::Unknown;
    return;
  }
  std::string recipient = mailbox(headerLine(body, "To"));
  if (recipient.empty() && !parts.returned.empty()) {
    recipient = firstAddress(parts.returned.front().get());
  }
  // The line that gave the code is the diagnostic.
  const std::size_t at = body.find(status);
  // In "a\n550 5.1.1 x\n" the code is at 6, with line breaks at 1 and 13, so the line starts at 2
  // and has 13 - 2 = 11 characters. A missing break stands for the start or the end of the body.
  const std::size_t start = body.rfind('\n', at);
  const std::size_t end = body.find('\n', at);
  const std::string line =
      body.substr(start == std::string::npos ? 0 : start + 1,
                  end == std::string::npos ? std::string::npos
                                           : end - (start == std::string::npos ? 0 : start + 1));
  // Plain text has no Action field, so a bounce that gives a code is entered as "failed".
  result.recipients.push_back({.action = "failed",
                               .status = status,
                               .recipient = std::move(recipient),
                               .reason = bounceReason(line)});
  result.kind =
      result.recipients.back().recipient.empty() ? MessageKind::Unknown : MessageKind::Report;
}

// Names a message by its content: the same bytes give the same ID each time they are read. SHA-256
// has 32 bytes, which makes 64 hex digits after the prefix.
std::string digestId(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  constexpr char kHex[] = "0123456789abcdef";
  std::string id = "sha256:";
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte goes first: 0xa7 is written "a7".
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 15]);
  }
  return id;
}

}  // namespace

Classification classifyMessage(std::string_view bytes, std::string_view separator) {
  initGMime();
  Classification result;
  GPtr<GMimeMessage> message = parseMessage(bytes);
  // Without a message the defaults stand: kind Other and an empty reportId.
  if (!message) return result;
  const char* id = g_mime_message_get_message_id(message.get());
  result.reportId = id != nullptr && *id != '\0' ? std::string(id) : digestId(bytes);

  ReportParts parts;
  // GMime lends this part, so it is not put in a GPtr. It is null for a message without a body,
  // and `parts` then stays empty.
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) collect(body, parts);

  if (parts.deliveryStatus) {
    std::string envelopeId;
    classifyDeliveryStatus(*parts.deliveryStatus, result, envelopeId);
    // Must follow classifyDeliveryStatus, which fills `envelopeId`.
    result.token = reportToken(message.get(), parts, separator, trimSpace(withoutType(envelopeId)));
    // Returns even when the kind is Unknown, so a broken report is never read again as text or as
    // an automatic reply.
    return result;
  }
  if (parts.feedbackReport) {
    classifyFeedback(*parts.feedbackReport, parts, result);
    result.token = reportToken(message.get(), parts, separator, "");
    return result;
  }
  // Mail daemons mark their plain-text bounces as auto-replied too.
  if (looksLikeBounce(message.get()) && !hasAutoReplySubject(message.get())) {
    classifyPlainText(message.get(), parts, separator, result);
    // Other means that no token was found, so the message may still be an automatic reply.
    if (result.kind != MessageKind::Other) return result;
  }
  if (isAutoReply(message.get())) result.kind = MessageKind::AutoReply;
  return result;
}

}  // namespace postwick
