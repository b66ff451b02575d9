#include "server/send_form.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/strings.h"

namespace postwick {
namespace {

using FieldVisitor = std::function<void(std::string, std::string)>;

// Visits the name=value pairs of URL-encoded text in order, split at "&" and at
// the first "=", decoded with "+" as a blank. Empty pairs are skipped.
void parseUrlEncoded(std::string_view text, const FieldVisitor& visit) {
  for (const std::string& pair : split(text, '&')) {
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    visit(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
  }
}

bool isUrlEncoded(const httplib::Request& request) {
  std::string type = asciiLower(request.get_header_value("Content-Type"));
  return trimSpace(type.substr(0, type.find(';'))) == "application/x-www-form-urlencoded";
}

// An unnamed file in `dir`, readable and writable by the owner only, that
// disappears when closed; a named one unlinked at once where the file system
// has no unnamed files.
Result<UniqueFd> openSpill(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string path = dir + "/.upload-XXXXXX";
    fd = UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
    if (fd) ::unlink(path.c_str());
  }
  if (!fd) return fail(Error::fromErrno("creating a temporary file in " + dir, errno));
  return fd;
}

Status writeAt(int fd, const char* data, size_t size, off_t offset, const std::string& dir) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("writing a temporary file in " + dir, errno));
    if (n == 0) return fail("writing a temporary file in " + dir + ": nothing written");
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

// The file name's last element; "attachment" where that names no file.
std::string displayName(const std::string& filename) {
  std::string name = filename.substr(filename.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return "attachment";
  return name;
}

// The state of one multipart body being read.
class MultipartReader {
 public:
  MultipartReader(SendForm& form, const std::string& spillDir) : form_(form), spillDir_(spillDir) {}

  bool header(const httplib::MultipartFormData& part) {
    current_ = Part{};
    // A batch's list comes as a file but is read as text.
    if (part.filename.empty() || part.name == "recipients") {
      // Names are held too, so they count toward the text limit.
      addValueBytes(static_cast<std::int64_t>(part.name.size()));
      current_.kind = Kind::Value;
      // Only the first value of a field is kept; later ones are counted.
      if (!tooLarge_) {
        auto [it, fresh] = form_.fields.try_emplace(part.name);
        if (fresh) current_.value = &it->second;
        // The bodies count toward the message's total size.
        current_.counted = fresh && (part.name == "body" || part.name == "html_body");
      }
    } else if (part.name == "attachments") {
      // Upload names are held too.
      addValueBytes(static_cast<std::int64_t>(part.filename.size()));
      if (tooLarge_) return true;  // given up: nothing more is kept
      if (form_.uploads.size() >= kMaxUploads) {
        form_.tooManyUploads = true;
        return true;
      }
      current_.kind = Kind::Upload;
      Upload upload;
      upload.name = displayName(part.filename);
      upload.offset = spillEnd_;
      upload.kept = spillReady();
      if (!upload.kept) upload.keepError = spillError_;
      form_.uploads.push_back(std::move(upload));
    }
    return true;
  }

  // Always true: the body is read to its end whatever it holds.
  bool content(const char* data, size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    switch (current_.kind) {
      case Kind::Value:
        addValueBytes(n);
        if (current_.counted) count(n);
        if (!tooLarge_ && current_.value != nullptr) current_.value->append(data, size);
        break;
      case Kind::Upload: {
        Upload& upload = form_.uploads.back();
        upload.size += n;
        count(n);
        // Kept implies the spill file is open: dropping it clears every Kept.
        if (upload.kept) {
          Status written = writeAt(form_.spill.get(), data, size, spillEnd_, spillDir_);
          if (written) {
            spillEnd_ += static_cast<off_t>(size);
          } else {
            upload.kept = false;
            upload.keepError = written.error();
          }
        }
        break;
      }
      case Kind::Other:
        break;
    }
    return true;
  }

  // Too many text bytes: the form counts as unparsed.
  bool tooLarge() const { return tooLarge_; }

 private:
  enum class Kind { Value, Upload, Other };
  struct Part {
    Kind kind = Kind::Other;
    std::string* value = nullptr;  // where a first value goes
    bool counted = false;          // a first body or html_body value
  };

  // Opens the spill file for the first upload; false, with the reason in
  // spillError_, when it cannot be made or the total is already past the limit.
  bool spillReady() {
    if (overLimit_) return false;
    if (!spillTried_) {
      spillTried_ = true;
      auto opened = openSpill(spillDir_);
      if (opened) {
        form_.spill = std::move(*opened);
      } else {
        spillError_ = opened.error();
      }
    }
    return static_cast<bool>(form_.spill);
  }

  void addValueBytes(std::int64_t n) {
    valueBytes_ += n;
    if (valueBytes_ > kFormValueLimit && !tooLarge_) {
      tooLarge_ = true;
      form_.fields.clear();  // given up: free the memory now
    }
  }

  // Past the limit no request can pass the size checks, so nothing of the
  // uploads will be stored: the spill file goes at once, freeing its space.
  void count(std::int64_t n) {
    received_ += n;
    if (received_ > kSpillLimit && !overLimit_) {
      overLimit_ = true;
      form_.spill.reset();
      spillError_ = Error("the uploads are past the total message size");
      for (Upload& upload : form_.uploads) {
        if (upload.kept) upload.keepError = spillError_;
        upload.kept = false;
      }
    }
  }

  SendForm& form_;
  const std::string& spillDir_;
  Part current_;
  std::int64_t valueBytes_ = 0;
  std::int64_t received_ = 0;
  off_t spillEnd_ = 0;
  std::optional<Error> spillError_;  // why no more upload can be kept
  bool spillTried_ = false;
  bool overLimit_ = false;
  bool tooLarge_ = false;
};

SendForm readMultipart(const httplib::ContentReader& body, const std::string& spillDir) {
  SendForm form;
  MultipartReader reader(form, spillDir);
  bool parsed = body([&](const httplib::MultipartFormData& part) { return reader.header(part); },
                     [&](const char* data, size_t size) { return reader.content(data, size); });
  // A malformed body stops the library's reader short of the end.
  form.complete = parsed;
  if (!parsed || reader.tooLarge()) {
    form.fields.clear();
    form.uploads.clear();
    form.tooManyUploads = false;
    form.spill.reset();
  } else {
    form.multipart = true;
  }
  return form;
}

SendForm readUrlEncoded(const httplib::ContentReader& body) {
  SendForm form;
  std::string text;
  bool tooLarge = false;
  form.complete = body([&](const char* data, size_t size) {
    if (static_cast<std::int64_t>(text.size() + size) > kFormValueLimit) tooLarge = true;
    if (!tooLarge) text.append(data, size);
    return true;
  });
  if (form.complete && !tooLarge) {
    parseUrlEncoded(text, [&](std::string name, std::string value) {
      form.fields.try_emplace(std::move(name), std::move(value));
    });
  }
  return form;
}

}  // namespace

SendForm readSendForm(const httplib::Request& request, const httplib::ContentReader& body,
                      const std::string& spillDir) {
  if (request.is_multipart_form_data()) return readMultipart(body, spillDir);
  if (isUrlEncoded(request)) return readUrlEncoded(body);
  SendForm form;
  form.complete = body([](const char*, size_t) { return true; });
  return form;
}

SendForm readExchangeForm(Exchange& exchange, const std::string& spillDir) {
  SendForm form;
  if (exchange.body == nullptr) return form;
  form = readSendForm(exchange.request, *exchange.body, spillDir);
  exchange.bodyRead = true;
  if (!form.complete) exchange.response.set_header("Connection", "close");
  return form;
}

Status checkUploadsKept(const SendForm& form) {
  for (const Upload& upload : form.uploads) {
    if (!upload.kept) {
      return fail(upload.keepError.value_or(Error("its bytes were not kept"))
                      .wrap("storing upload " + upload.name));
    }
  }
  return {};
}

std::string formValue(const SendForm& form, const httplib::Request& request,
                      std::string_view name) {
  if (auto found = form.fields.find(name); found != form.fields.end()) return found->second;
  std::optional<std::string> value;
  if (size_t query = request.target.find('?'); query != std::string::npos) {
    parseUrlEncoded(std::string_view(request.target).substr(query + 1),
                    [&](std::string key, std::string text) {
                      if (!value && key == name) value = std::move(text);
                    });
  }
  return value.value_or("");
}

bool formYes(std::string_view value) {
  for (std::string_view yes : {"true", "on", "yes", "1"}) {
    if (equalFoldAscii(value, yes)) return true;
  }
  return false;
}

std::map<std::string, std::string> formVars(std::string_view text) {
  std::map<std::string, std::string> vars;
  for (const std::string& line : split(text, '\n')) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name(trimSpace(std::string_view(line).substr(0, eq)));
    if (name.empty()) continue;
    vars[name] = std::string(trimSpace(std::string_view(line).substr(eq + 1)));
  }
  return vars;
}

}  // namespace postwick
