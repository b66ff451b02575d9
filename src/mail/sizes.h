// Byte counts as text, in both directions: limits typed by the user and the
// short human-readable sizes shown in summaries and errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace postwick {

// The byte count a size text denotes: a plain integer is bytes; otherwise a
// decimal number directly followed by K, M or G (any case, powers of 1,024),
// truncated toward zero. Surrounding white space (Unicode too) is ignored.
// Anything else gives 0, which callers read as "no value given": so do the
// forms some float parsers accept (inf, nan, hex, digit underscores) and any
// product that is not finite or does not fit a signed 64-bit count.
std::int64_t parseSize(std::string_view text);

// "%d B" below 1,024 (negative counts included), else "%.1f %ciB" with the
// largest of K, M, G, T whose integer quotient is at least 1. Counts of 2^50
// and more stay in TiB ("1024.0 TiB"), since the unit table ends there.
std::string formatBytes(std::int64_t bytes);

// "file NAME (SIZE) exceeds LIMIT_NAME LIMIT", sizes as formatBytes writes
// them: the one wording of an attachment over a limit.
std::string fileExceedsText(std::string_view name, std::int64_t size, std::string_view limitName,
                            std::int64_t limit);

// formatBytes of the size of the file at `path` (links followed), or "?" when
// its metadata cannot be read.
std::string fileSize(const std::string& path);

}  // namespace postwick
