/*
 * Builds a message as a list of pieces: generated text, text borrowed from the request, and opened
 * attachments. prepareMessage checks the header values, draws the ids, converts the addresses,
 * then writes header lines and body into one Pieces object, to which the small part writers append
 * in output order. composeMessage runs the result through streamMessage into one string.
 */
#include "mail/composer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "mail/address.h"
#include "mail/header_encoding.h"
#include "mail/idna.h"
#include "mail/mail_parameters.h"
#include "mail/sizes.h"
#include "mail/transfer_encoding.h"

namespace postwick {
namespace {

// A given name wins; otherwise the last part of the path is used. The size error, the file name
// parameters and the media type all go through here, so they agree.
std::string displayName(const Attachment& file) {
  return file.name.empty() ? baseName(file.path) : file.name;
}

// The first failing value decides the error. Attachments are checked by the name shown to the
// recipient, as that is what lands in a header.
Status checkHeaders(const Config& config, const SendRequest& request, const std::string& sender) {
  auto check = [](std::string_view what, std::string_view value) {
    return checkHeaderValue(what, value);
  };
  if (auto ok = check("sender address", sender); !ok) return ok;
  if (auto ok = check("sender name", config.SenderName); !ok) return ok;
  if (auto ok = check("subject", request.Subject); !ok) return ok;
  for (const auto* list : {&request.To, &request.Cc, &request.Bcc}) {
    if (auto ok = checkAddressList(*list); !ok) return ok;
  }
  for (const Attachment& file : request.Files) {
    if (auto ok = check("attachment name", displayName(file)); !ok) return ok;
  }
  for (const auto& [name, value] : request.Headers) {
    // Name and value are checked as one string, so a line break in either is caught.
    if (auto ok = check("header", name + ": " + value); !ok) return ok;
  }
  return {};
}

// Collects the message's pieces: generated text joins the text before it.
struct Pieces {
  MessageSource message;

  // Only a string at the end can grow. After a borrowed body or an attachment a new string is
  // started, which keeps the pieces in output order.
  Pieces& operator+=(std::string_view text) {
    auto& pieces = message.pieces;
    if (pieces.empty() || !std::holds_alternative<std::string>(pieces.back())) {
      pieces.emplace_back(std::string());
    }
    std::get<std::string>(pieces.back()) += text;
    return *this;
  }
  // Stores a view without copying, so `body` must outlive the message. An empty body adds no
  // piece.
  void borrow(std::string_view body) {
    if (!body.empty()) message.pieces.emplace_back(body);
  }
};

void delimiter(Pieces& out, std::string_view boundary, bool first) {
  // In MIME the line break before a delimiter belongs to the delimiter, not to the part before it,
  // so content without a final line break stays exact. The first delimiter follows the header's
  // empty line and needs none.
  if (!first) out += "\r\n";
  out += "--";
  out += boundary;
  out += "\r\n";
}

void closeDelimiter(Pieces& out, std::string_view boundary) {
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
}

// A text entity's Content-Type, its transfer encoding when it needs one, the
// empty line and its content: borrowed as it is, or quoted-printable.
void textEntity(Pieces& out, std::string_view type, std::string_view content, bool eightBitMime) {
  const TransferEncoding encoding = chooseTransferEncoding(content, eightBitMime);
  out += "Content-Type: ";
  out += type;
  out += "\r\n";
  if (encoding != TransferEncoding::SevenBit) {
    out += "Content-Transfer-Encoding: ";
    out += transferEncodingName(encoding);
    out += "\r\n";
  }
  out += "\r\n";
  if (encoding == TransferEncoding::QuotedPrintable) {
    out += quotedPrintable(content);
  } else {
    out.borrow(content);
  }
  // One such part marks the whole message; 7bit and quoted-printable parts leave the flag as it
  // is.
  if (encoding == TransferEncoding::EightBit) out.message.eightBit = true;
}

void textPart(Pieces& out, std::string_view boundary, bool first, std::string_view type,
              std::string_view content, bool eightBitMime) {
  delimiter(out, boundary, first);
  textEntity(out, type, content, eightBitMime);
}

// Plain text goes first and HTML last: in multipart/alternative the last form a reader can show is
// the preferred one.
void alternativeBody(Pieces& out, std::string_view boundary, const SendRequest& request,
                     bool eightBitMime) {
  textPart(out, boundary, true, "text/plain; charset=utf-8", request.Body, eightBitMime);
  textPart(out, boundary, false, "text/html; charset=utf-8", request.HTML, eightBitMime);
  closeDelimiter(out, boundary);
}

// Opens and checks one attachment. Only regular files are accepted, and no
// more than the size checked here is read later: a device or a pipe reports
// size 0 to the size check and could be endless.
Result<OpenAttachment> openAttachment(const Attachment& file, std::int64_t maxSize) {
  const std::string& path = file.path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::fromErrno("stat " + path, errno));
  // A `maxSize` of 0 or less means no limit; a file of exactly `maxSize` bytes passes.
  if (maxSize > 0 && st.st_size > maxSize) {
    return fail(fileExceedsText(displayName(file), st.st_size, "max size", maxSize));
  }
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(Error::fromErrno("reading " + path, errno));
  // The type is checked on the open descriptor, so it holds for the file that will be read even if
  // the path was replaced after stat.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(Error::fromErrno("reading " + path, errno));
  if (S_ISDIR(opened.st_mode)) return fail(Error::fromErrno("reading " + path, EISDIR));
  if (!S_ISREG(opened.st_mode)) return fail("reading " + path + ": not a regular file");
  // The size is the one compared with the limit above, not the descriptor's.
  return OpenAttachment{path, std::move(fd), static_cast<std::size_t>(st.st_size)};
}

Status attachmentPart(Pieces& out, std::string_view boundary, bool first, const Attachment& file,
                      std::int64_t maxSize, const MediaTypes& types) {
  // Opened before anything is written, so a failure adds no half part to `out`.
  auto opened = openAttachment(file, maxSize);
  if (!opened) return fail(opened.error());
  delimiter(out, boundary, first);
  out += foldHeader("Content-Disposition: attachment; " + fileNameParams(displayName(file)));
  out += "\r\nContent-Transfer-Encoding: base64\r\nContent-Type: ";
  out += mediaTypeFor(types, displayName(file));
  out += "\r\n\r\n";
  out.message.pieces.emplace_back(std::move(*opened));
  return {};
}

}  // namespace

Result<MessageSource> prepareMessage(const Config& config, const SendRequest& request,
                                     const ComposeEnv& env) {
  const std::string& sender = senderAddress(config, request);
  // Comes before the random draws and the files, so a bad header value fails without touching
  // either.
  if (auto safe = checkHeaders(config, request, sender); !safe) return fail(safe.error());

  const bool hasFiles = !request.Files.empty();
  const bool alternative = !request.Body.empty() && !request.HTML.empty();
  // The token comes back in a report's returned headers, tying it to its record.
  // Only a real token may stand as the Message-ID's left part and in a header.
  const bool tokenId = isTrackingToken(request.TrackingToken);
  auto messageId = tokenId ? Result<std::string>(request.TrackingToken) : env.random(16);
  if (!messageId) return fail(messageId.error());
  std::string mixedBoundary, altBoundary;
  if (hasFiles) {
    // Draws keep the order given in composer.h. 30 bytes make 60 hex characters, within the 70
    // that MIME allows for a boundary.
    auto drawn = env.random(30);
    if (!drawn) return fail(drawn.error());
    mixedBoundary = *drawn;
  }
  if (alternative) {
    auto drawn = env.random(30);
    if (!drawn) return fail(drawn.error());
    altBoundary = *drawn;
  }

  // A message goes with SMTPUTF8 (or not at all) when an envelope address has
  // a non-ASCII local part; else its headers name every domain in A-labels,
  // so that they stay ASCII.
  auto envelope = envelopeMailboxes(request.To);
  if (!envelope) return fail(envelope.error());
  for (const auto* list : {&request.Cc, &request.Bcc}) {
    auto more = envelopeMailboxes(*list);
    if (!more) return fail(more.error());
    envelope->insert(envelope->end(), more->begin(), more->end());
  }
  const bool asciiDomains =
      !needsSmtpUtf8(sender) && std::none_of(envelope->begin(), envelope->end(),
                                             [](const std::string& m) { return needsSmtpUtf8(m); });
  auto to = headerAddresses(request.To, asciiDomains);
  if (!to) return fail(to.error());
  auto cc = headerAddresses(request.Cc, asciiDomains);
  if (!cc) return fail(cc.error());
  auto replyTo = headerAddresses(splitAddressList(request.ReplyTo), asciiDomains);
  if (!replyTo) return fail(replyTo.error());
  auto from = asciiDomains ? asciiMailbox(sender) : Result<std::string>(sender);
  if (!from) return fail(from.error());

  Pieces out;
  // Folds the line before adding its end. Date, Message-ID and the token line are written without
  // this helper and stay on one line each.
  auto header = [&out](std::string_view name, std::string_view value) {
    out += foldHeader(fmt::format("{}: {}", name, value));
    out += "\r\n";
  };
  if (config.SenderName.empty()) {
    header("From", *from);
  } else {
    header("From", fmt::format("{} <{}>", encodeDisplayName(config.SenderName), *from));
  }
  header("To", addressList(*to));
  if (!cc->empty()) header("Cc", addressList(*cc));
  if (!replyTo->empty()) header("Reply-To", addressList(*replyTo));
  header("Subject", encodeHeaderText(request.Subject));
  out += fmt::format("Date: {}\r\n", rfc5322Date(env.now));
  // The domain is taken from `from`, not `sender`, so it is in A-labels whenever the From line is.
  out += fmt::format("Message-ID: <{}@{}>\r\n", *messageId, messageIdDomain(*from));
  // Providers that rewrite the Message-ID keep other headers in their reports.
  if (tokenId && !config.BounceAddress.empty()) {
    out += fmt::format("X-Postwick-Token: {}\r\n", request.TrackingToken);
  }
  for (const auto& [name, value] : request.Headers) header(name, value);
  out += "MIME-Version: 1.0\r\n";

  const bool eightBitMime = env.eightBitMime;
  if (!hasFiles) {
    if (alternative) {
      out += fmt::format("Content-Type: multipart/alternative; boundary={}\r\n\r\n", altBoundary);
      alternativeBody(out, altBoundary, request, eightBitMime);
    } else if (!request.HTML.empty()) {
      textEntity(out, "text/html; charset=utf-8", request.HTML, eightBitMime);
    } else {
      textEntity(out, "text/plain; charset=utf-8", request.Body, eightBitMime);
    }
    // `out.message` is a member, which a plain return would not move; the explicit move hands the
    // pieces over.
    return std::move(out.message);
  }

  out += fmt::format("Content-Type: multipart/mixed; boundary={}\r\n\r\n", mixedBoundary);
  // Whichever part comes first, a body or else the first attachment, must be written without the
  // leading line break.
  bool first = true;
  if (alternative) {
    // The two bodies become one part of the outer multipart, with a boundary of their own so that
    // the inner end is not taken for the outer one.
    delimiter(out, mixedBoundary, true);
    out += fmt::format("Content-Type: multipart/alternative; boundary={}\r\n\r\n", altBoundary);
    alternativeBody(out, altBoundary, request, eightBitMime);
    first = false;
  } else if (!request.HTML.empty()) {
    textPart(out, mixedBoundary, true, "text/html; charset=utf-8", request.HTML, eightBitMime);
    first = false;
  } else if (!request.Body.empty()) {
    textPart(out, mixedBoundary, true, "text/plain; charset=utf-8", request.Body, eightBitMime);
    first = false;
  }
  // Read once for all attachments, and only when there are some, since the text parts have fixed
  // types.
  const MediaTypes types = readMediaTypes(env.mediaTypesPath);
  for (const Attachment& file : request.Files) {
    if (auto added = attachmentPart(out, mixedBoundary, first, file, request.MaxSize, types);
        !added) {
      return fail(added.error());
    }
    first = false;
  }
  closeDelimiter(out, mixedBoundary);
  return std::move(out.message);
}

Result<std::string> composeMessage(const Config& config, const SendRequest& request,
                                   const ComposeEnv& env) {
  auto message = prepareMessage(config, request, env);
  if (!message) return fail(message.error());
  std::string out;
  out.reserve(messageSize(*message));
  // The sink accepts everything, so an error here comes from streaming the pieces, such as an
  // attachment that can't be read.
  Status streamed = streamMessage(*message, [&out](std::string_view bytes) -> Status {
    out += bytes;
    return {};
  });
  if (!streamed) return fail(streamed.error());
  return out;
}

}  // namespace postwick
