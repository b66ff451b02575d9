/*
 * Chooses the per-file limit of a send and checks file sizes and the message total against their
 * limits. checkSizes runs both checks and turns a refusal into a SendFailure that names its step,
 * while the two single checks give only the error.
 */
#include "send/size_checks.h"

#include <fmt/format.h>

#include "mail/sizes.h"

namespace postwick {

std::int64_t attachmentLimit(std::int64_t requested, const Config& config) {
  // A negative request is returned as it is, and checkAttachmentSize then lets each size pass.
  if (requested != 0) return requested;
  return config.MaxAttachmentSize > 0 ? config.MaxAttachmentSize : kDefaultAttachmentLimit;
}

Status checkAttachmentSize(std::string_view name, std::int64_t size, std::int64_t limit) {
  if (limit <= 0 || size <= limit) return {};
  return fail(fileExceedsText(name, size, "max attachment size", limit));
}

Status checkTotalSize(std::int64_t total) {
  if (total <= kTotalMessageLimit) return {};
  return fail(fmt::format("total message size {} exceeds maximum {}", formatBytes(total),
                          formatBytes(kTotalMessageLimit)));
}

std::optional<SendFailure> checkSizes(const std::vector<SizedFile>& files, std::int64_t limit,
                                      const std::optional<std::string>& readError,
                                      std::int64_t bodyBytes) {
  std::int64_t total = bodyBytes;
  for (const SizedFile& file : files) {
    if (auto sized = checkAttachmentSize(file.name, file.size, limit); !sized) {
      return SendFailure{SendStep::Size, sized.error()};
    }
    total += file.size;
  }
  // Comes before the total, which covers only the files read until the failure.
  if (readError) return SendFailure{SendStep::Attachments, Error(*readError)};
  if (auto sized = checkTotalSize(total); !sized) {
    return SendFailure{SendStep::Size, sized.error()};
  }
  return std::nullopt;
}

}  // namespace postwick
