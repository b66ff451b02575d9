// Wall-clock texts in the forms the program writes. Each form comes in two
// flavours: at the local time zone, and at a given offset from UTC in seconds
// (the local flavour is the fixed one at the local offset of that moment).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace postwick {

// RFC 3339 with the offset, to the second; "Z" when the offset is zero. For
// example 2025-01-31T14:05:09+01:00.
std::string rfc3339(std::time_t when);
std::string rfc3339(std::time_t when, long utcOffset);

// The moment an RFC 3339 text names ("2025-01-31T14:05:09+01:00", "Z" for UTC,
// a fraction of a second allowed and dropped); nullopt for any other text.
std::optional<std::time_t> parseRfc3339(std::string_view text);

// "2025/01/31 14:05:09": the prefix of lines written to standard error.
std::string logTimestamp(std::time_t when);
std::string logTimestamp(std::time_t when, long utcOffset);

// "2025-01-31": the calendar date, as the history's date filters and daily
// figures name a day.
std::string isoDate(std::time_t when);
std::string isoDate(std::time_t when, long utcOffset);

// RFC 5322 date-time with English names whatever the locale:
// "Fri, 31 Jan 2025 14:05:09 +0100".
std::string rfc5322Date(std::time_t when);
std::string rfc5322Date(std::time_t when, long utcOffset);

// The local offset from UTC at `when`, in seconds.
long localUtcOffset(std::time_t when);

}  // namespace postwick
