// The size limits of a send and their checks, shared by both front ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "send/send_failure.h"

namespace postwick {

// The per-attachment limit when none is configured (25 MiB), and the limit of
// the whole message's bodies and attachments together (35 MiB, not
// configurable). A size equal to a limit passes.
constexpr std::int64_t kDefaultAttachmentLimit = 26'214'400;
constexpr std::int64_t kTotalMessageLimit = 36'700'160;

// The per-attachment limit of one send: `requested` unless it is 0 (negative:
// no per-file check), else the configured max_attachment_size when above 0,
// else kDefaultAttachmentLimit.
std::int64_t attachmentLimit(std::int64_t requested, const Config& config);

// "file <name> (<size>) exceeds max attachment size <limit>" when `size` is
// above `limit`; no check when `limit` is 0 or less.
Status checkAttachmentSize(std::string_view name, std::int64_t size, std::int64_t limit);

// "total message size <total> exceeds maximum 35.0 MiB" above kTotalMessageLimit.
Status checkTotalSize(std::int64_t total);

// One attachment as the checks see it: the name its error shows, and its size.
struct SizedFile {
  std::string name;
  std::int64_t size = 0;
};

// The checks in the order the front ends read their attachments: each of
// `files` against `limit`; then `readError`, the text of the failure that
// stopped the reading after those files (the Attachments step), when there
// is one; then `bodyBytes` plus every file against kTotalMessageLimit. The
// first refusal is returned.
std::optional<SendFailure> checkSizes(const std::vector<SizedFile>& files, std::int64_t limit,
                                      const std::optional<std::string>& readError,
                                      std::int64_t bodyBytes);

}  // namespace postwick
