#include "mail/composer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/huge_pages.h"
#include "base/strings.h"
#include "mail/base64.h"
#include "mail/header_encoding.h"
#include "mail/sizes.h"
#include "mail/smtp_delivery.h"

namespace postwick {
namespace {

constexpr std::size_t kLineBytes = 54;  // 72 Base64 characters per line
constexpr std::size_t kReadChunk = kLineBytes * 4096;

std::string displayName(const Attachment& file) {
  return file.Name.empty() ? baseName(file.Path) : file.Name;
}

Status checkHeaders(const Config& config, const SendRequest& request, const std::string& sender) {
  auto check = [](std::string_view what, std::string_view value) {
    return checkHeaderValue(what, value);
  };
  if (auto ok = check("sender address", sender); !ok) return ok;
  if (auto ok = check("sender name", config.SenderName); !ok) return ok;
  if (auto ok = check("subject", request.Subject); !ok) return ok;
  for (const auto* list : {&request.To, &request.Bcc}) {
    for (const std::string& address : *list) {
      if (auto ok = check("recipient address", address); !ok) return ok;
    }
  }
  for (const Attachment& file : request.Files) {
    if (auto ok = check("attachment name", displayName(file)); !ok) return ok;
  }
  return {};
}

// Base64 of `n` bytes in lines of 72 characters joined by CR LF.
std::size_t encodedSize(std::int64_t n) {
  if (n <= 0) return 0;
  auto bytes = static_cast<std::size_t>(n);
  return base64Length(bytes) + 2 * ((bytes - 1) / kLineBytes);
}

// What the message will need, from the sizes known now; files that cannot be
// examined count as empty and fail later, in their turn.
std::size_t estimateSize(const SendRequest& request) {
  std::size_t size = 2048 + request.Subject.size() * 2 + request.Body.size() + request.HTML.size();
  for (const auto& to : request.To) size += to.size() + 2;
  for (const Attachment& file : request.Files) {
    struct stat st {};
    if (::stat(file.Path.c_str(), &st) == 0) size += encodedSize(st.st_size);
    size += 512 + 4 * file.Name.size();
  }
  return size;
}

void delimiter(std::string& out, std::string_view boundary, bool first) {
  if (!first) out += "\r\n";
  out += "--";
  out += boundary;
  out += "\r\n";
}

void closeDelimiter(std::string& out, std::string_view boundary) {
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
}

void textPart(std::string& out, std::string_view boundary, bool first, std::string_view type,
              std::string_view content) {
  delimiter(out, boundary, first);
  out += "Content-Type: ";
  out += type;
  out += "\r\n\r\n";
  out += content;
}

void alternativeBody(std::string& out, std::string_view boundary, const SendRequest& request) {
  textPart(out, boundary, true, "text/plain; charset=utf-8", request.Body);
  textPart(out, boundary, false, "text/html; charset=utf-8", request.HTML);
  closeDelimiter(out, boundary);
}

// Appends the file's Base64 lines, reading it in chunks of whole lines. Only
// regular files are read, and no more than `expectedSize` bytes: a device or
// a pipe reports size 0 to the size checks and could be endless, and a file
// that grew after its check would break the size limits.
Status appendFileBase64(std::string& out, const std::string& path, off_t expectedSize) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(Error::fromErrno("reading " + path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno("reading " + path, errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::fromErrno("reading " + path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("reading " + path + ": not a regular file");
  std::size_t left = static_cast<std::size_t>(expectedSize);
  std::vector<char> buffer(kReadChunk);
  std::size_t held = 0;  // bytes in buffer not yet encoded (less than a line between reads)
  bool firstLine = true;
  // Encodes `bytes` of the buffer as lines, growing the message once per chunk.
  auto emitLines = [&](std::size_t bytes) {
    if (bytes == 0) return;
    std::size_t lines = (bytes + kLineBytes - 1) / kLineBytes;
    std::size_t start = out.size();
    out.resize(start + base64Length(bytes) + 2 * (lines - (firstLine ? 1 : 0)));
    char* dst = out.data() + start;
    for (std::size_t at = 0; at < bytes; at += kLineBytes) {
      if (!firstLine) {
        *dst++ = '\r';
        *dst++ = '\n';
      }
      firstLine = false;
      dst = encodeBase64(dst, {buffer.data() + at, std::min(kLineBytes, bytes - at)});
    }
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data() + held, buffer.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("reading " + path, errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > left) {
      return fail("reading " + path + ": file grew while it was being read");
    }
    left -= static_cast<std::size_t>(n);
    held += static_cast<std::size_t>(n);
    std::size_t whole = held - held % kLineBytes;
    emitLines(whole);
    std::copy(buffer.begin() + static_cast<long>(whole), buffer.begin() + static_cast<long>(held),
              buffer.begin());
    held -= whole;
  }
  emitLines(held);
  return {};
}

Status attachmentPart(std::string& out, std::string_view boundary, bool first,
                      const Attachment& file, std::int64_t maxSize) {
  struct stat st {};
  if (::stat(file.Path.c_str(), &st) != 0) {
    return fail(Error::fromErrno("stat " + file.Path, errno));
  }
  std::string name = displayName(file);
  if (maxSize > 0 && st.st_size > maxSize) {
    return fail(fmt::format("file {} ({}) exceeds max size {}", name, formatBytes(st.st_size),
                            formatBytes(maxSize)));
  }
  delimiter(out, boundary, first);
  out += "Content-Disposition: attachment; ";
  out += fileNameParams(name);
  out += "\r\nContent-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream\r\n\r\n";
  return appendFileBase64(out, file.Path, st.st_size);
}

std::string messageIdDomain(std::string_view sender) {
  std::size_t at = sender.rfind('@');
  if (at == std::string_view::npos || at + 1 == sender.size()) return "localhost";
  return std::string(sender.substr(at + 1));
}

}  // namespace

Result<std::string> composeMessage(const Config& config, const SendRequest& request,
                                   const ComposeEnv& env) {
  const std::string& sender = request.From.empty() ? config.From : request.From;
  if (auto safe = checkHeaders(config, request, sender); !safe) return fail(safe.error());

  const bool hasFiles = !request.Files.empty();
  const bool alternative = !request.Body.empty() && !request.HTML.empty();
  auto messageId = env.Random(16);
  if (!messageId) return fail(messageId.error());
  std::string mixedBoundary, altBoundary;
  if (hasFiles) {
    auto drawn = env.Random(30);
    if (!drawn) return fail(drawn.error());
    mixedBoundary = *drawn;
  }
  if (alternative) {
    auto drawn = env.Random(30);
    if (!drawn) return fail(drawn.error());
    altBoundary = *drawn;
  }

  std::string out;
  out.reserve(estimateSize(request));
  adviseHugePages(out.data(), out.capacity());
  if (config.SenderName.empty()) {
    out += fmt::format("From: {}\r\n", sender);
  } else {
    out += fmt::format("From: {} <{}>\r\n", encodeDisplayName(config.SenderName), sender);
  }
  out += fmt::format("To: {}\r\n", addressList(request.To));
  out += fmt::format("Subject: {}\r\n", encodeHeaderText(request.Subject));
  out += fmt::format("Date: {}\r\n", rfc5322Date(env.Now));
  out += fmt::format("Message-ID: <{}@{}>\r\n", *messageId, messageIdDomain(sender));
  out += "MIME-Version: 1.0\r\n";

  if (!hasFiles) {
    if (alternative) {
      out += fmt::format("Content-Type: multipart/alternative; boundary={}\r\n\r\n", altBoundary);
      alternativeBody(out, altBoundary, request);
    } else if (!request.HTML.empty()) {
      out += "Content-Type: text/html; charset=utf-8\r\n\r\n";
      out += request.HTML;
    } else {
      out += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
      out += request.Body;
    }
    return out;
  }

  out += fmt::format("Content-Type: multipart/mixed; boundary={}\r\n\r\n", mixedBoundary);
  bool first = true;
  if (alternative) {
    delimiter(out, mixedBoundary, true);
    out += fmt::format("Content-Type: multipart/alternative; boundary={}\r\n\r\n", altBoundary);
    alternativeBody(out, altBoundary, request);
    first = false;
  } else if (!request.HTML.empty()) {
    textPart(out, mixedBoundary, true, "text/html; charset=utf-8", request.HTML);
    first = false;
  } else if (!request.Body.empty()) {
    textPart(out, mixedBoundary, true, "text/plain; charset=utf-8", request.Body);
    first = false;
  }
  for (const Attachment& file : request.Files) {
    if (auto added = attachmentPart(out, mixedBoundary, first, file, request.MaxSize); !added) {
      return fail(added.error());
    }
    first = false;
  }
  closeDelimiter(out, mixedBoundary);
  return out;
}

PlainCredentials plainCredentials(const Config& config) {
  return PlainCredentials{"", config.User, config.Password, config.Host};
}

Status sendMail(const Config& config, const SendRequest& request, const ComposeEnv& env) {
  auto message = composeMessage(config, request, env);
  if (!message) return fail(message.error());
  return doSMTP(config, request, *message, plainCredentials(config));
}

}  // namespace postwick
