// The body of a send request, read as it streams in: text fields (and a batch's
// file part "recipients") are kept in memory, and file parts named
// "attachments" go to one private spill file, so
// an upload is never held whole in memory. Sizes are counted in full even when
// bytes are no longer kept.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "base/error.h"
#include "base/files.h"
#include "send/size_checks.h"
#include "server/router.h"

namespace postwick {

// Text fields kept from one body, across all fields: the multipart parser's
// 32 MiB memory threshold plus 10 MiB for values. A body with more is read on
// but counts as unparsed.
constexpr std::int64_t kFormValueLimit = 33'554'432 + 10'485'760;

// Bytes of uploads and of the `body` and `html_body` fields beyond which no
// request can pass the total-size check: past it, upload bytes are counted but
// no longer written to disk.
constexpr std::int64_t kSpillLimit = kTotalMessageLimit;

// File parts named "attachments" kept from one body; a body with more is
// refused, so that it cannot make a file for each.
constexpr size_t kMaxUploads = 1024;

// One file part named "attachments" with a non-empty file name.
struct Upload {
  std::string name;       // the part after the file name's last "/", or
                          // "attachment" where that is empty, "." or ".."
  std::int64_t size = 0;  // bytes received
  off_t offset = 0;       // where its bytes start in the spill file
  bool kept = false;      // all its bytes are in the (open) spill file
  // Why they are not, whenever Kept is false.
  std::optional<Error> keepError;
};

struct SendForm {
  // The first value of each text field of the body.
  std::map<std::string, std::string, std::less<>> fields;
  // True when the body was a multipart form that parsed to its end; only then
  // do Uploads hold anything and do the size checks apply.
  bool multipart = false;
  std::vector<Upload> uploads;
  // More than kMaxUploads uploads came: the ones past the cap were dropped.
  bool tooManyUploads = false;
  // An unnamed file in the temporary folder, gone once closed (and closed
  // early once kSpillLimit is passed).
  UniqueFd spill;
  // False when the body could not be read to its end, so the connection
  // cannot carry another request.
  bool complete = true;
};

// Reads the request body: a multipart form (uploads spilled into `spillDir`),
// a URL-encoded form, or anything else, which is read and discarded. A body
// that does not parse gives no fields and no uploads, never an error.
SendForm readSendForm(const httplib::Request& request, const httplib::ContentReader& body,
                      const std::string& spillDir);

// readSendForm of the exchange's body, marking it read; a body that could not
// be read to its end closes the connection after the answer. No body (GET and
// the like) gives an empty form.
SendForm readExchangeForm(Exchange& exchange, const std::string& spillDir);

// The first upload's error when an upload's bytes were not all kept while the
// body was read, so that it cannot be stored: a mail without it would pass
// for a complete one. The error names the upload.
Status checkUploadsKept(const SendForm& form);

// The field's value from the body, else from the URL's query ("" when absent).
// Of a repeated field the first value counts.
std::string formValue(const SendForm& form, const httplib::Request& request, std::string_view name);

// A form's yes: "true", "on" (a checked box), "yes" or "1", in any case.
bool formYes(std::string_view value);

// Template variables from "name=value" lines, both sides trimmed; lines
// without "=" or without a name are left out.
std::map<std::string, std::string> formVars(std::string_view text);

}  // namespace postwick
