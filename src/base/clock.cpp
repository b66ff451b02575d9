/*
 * Moments become text by adding the offset to the time and splitting the sum as if it were UTC;
 * each one-argument form looks up the local offset and calls its two-argument form. Parsing goes
 * the other way: it consumes the text from the front, piece by piece, checks the ranges once the
 * whole shape has matched, and takes the offset off again. Beyond the local zone lookup no state
 * is shared, so the fixed-offset forms give the same text on every machine.
 */
#include "base/clock.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/strings.h"

namespace postwick {
namespace {

// The calendar fields of `when` as seen at `utcOffset`.
std::tm fieldsAt(std::time_t when, long utcOffset) {
  // gmtime_r knows no zone, so the offset goes in first; the day, month and weekday then roll over
  // with the hour.
  const std::time_t shifted = when + utcOffset;
  std::tm tm{};
  ::gmtime_r(&shifted, &tm);
  return tm;
}

// The decimal number of `digits` digits at the start of `text`, consumed.
std::optional<int> takeNumber(std::string_view& text, std::size_t digits) {
  // On failure `text` is left as it was, since the digits are removed only after all of them have
  // passed.
  if (text.size() < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return value;
}

bool take(std::string_view& text, char c) {
  // Case is folded on the text's side only, so a letter must be passed in lower case: 't' matches
  // both "T" and "t".
  if (text.empty() || (text.front() != c && std::tolower(text.front()) != c)) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<std::time_t> parseRfc3339(std::string_view text) {
  auto year = takeNumber(text, 4);
  if (!year || !take(text, '-')) return std::nullopt;
  auto month = takeNumber(text, 2);
  if (!month || !take(text, '-')) return std::nullopt;
  auto day = takeNumber(text, 2);
  if (!day || !take(text, 't')) return std::nullopt;
  auto hour = takeNumber(text, 2);
  if (!hour || !take(text, ':')) return std::nullopt;
  auto minute = takeNumber(text, 2);
  if (!minute || !take(text, ':')) return std::nullopt;
  auto second = takeNumber(text, 2);
  if (!second) return std::nullopt;
  if (take(text, '.')) {
    // A point needs at least one digit after it; the digits are then skipped, so a fraction never
    // rounds the second up.
    if (text.empty() || !isAsciiDigit(text.front())) return std::nullopt;
    while (!text.empty() && isAsciiDigit(text.front())) text.remove_prefix(1);
  }
  long offset = 0;
  if (!take(text, 'z')) {
    // Neither sign leaves 0, which is refused below together with a bad hour.
    int sign = take(text, '+') ? 1 : take(text, '-') ? -1 : 0;
    auto hours = takeNumber(text, 2);
    if (sign == 0 || !hours || !take(text, ':')) return std::nullopt;
    auto minutes = takeNumber(text, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // "+05:30" gives 19800, "-03:00" gives -10800.
    offset = sign * (*hours * 3600L + *minutes * 60L);
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Text left over is refused here, as are dates outside the calendar such as 30 February. Second
  // 60 passes for a leap second and counts as the first second of the next minute.
  if (!text.empty() || !date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const auto days = std::chrono::sys_days(date).time_since_epoch();
  const long long local = std::chrono::duration_cast<std::chrono::seconds>(days).count() +
                          *hour * 3600LL + *minute * 60LL + *second;
  // Local time is UTC plus the offset, so the offset is subtracted: 14:05:09+01:00 is 13:05:09
  // UTC.
  return static_cast<std::time_t>(local - offset);
}

long localUtcOffset(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  // The offset holds for `when`, not for today, so it includes daylight saving time if that was in
  // force then.
  return tm.tm_gmtoff;
}

std::string rfc3339(std::time_t when) {
  return rfc3339(when, localUtcOffset(when));
}

std::string rfc3339(std::time_t when, long utcOffset) {
  std::tm tm = fieldsAt(when, utcOffset);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (utcOffset == 0) return text + "Z";
  char sign = utcOffset < 0 ? '-' : '+';
  // The sign is written apart, so the division works on the absolute value: -12600 gives 210
  // minutes, written "-03:30".
  long minutes = std::labs(utcOffset) / 60;
  return text + fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string logTimestamp(std::time_t when) {
  return logTimestamp(when, localUtcOffset(when));
}

std::string logTimestamp(std::time_t when, long utcOffset) {
  std::tm tm = fieldsAt(when, utcOffset);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string isoDate(std::time_t when) {
  return isoDate(when, localUtcOffset(when));
}

std::string isoDate(std::time_t when, long utcOffset) {
  std::tm tm = fieldsAt(when, utcOffset);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string rfc5322Date(std::time_t when) {
  return rfc5322Date(when, localUtcOffset(when));
}

std::string rfc5322Date(std::time_t when, long utcOffset) {
  // Indexed by tm_wday, where 0 is Sunday; the months below are indexed by tm_mon, where 0 is
  // January.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = fieldsAt(when, utcOffset);
  // Zero counts as positive, so UTC reads "+0000" here, not "Z".
  char sign = utcOffset < 0 ? '-' : '+';
  long minutes = std::labs(utcOffset) / 60;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday],
                     tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, sign, minutes / 60, minutes % 60);
}

}  // namespace postwick
