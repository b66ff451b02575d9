#include "base/clock.h"

#include <cstdlib>

#include <fmt/format.h>

namespace postwick {
namespace {

// The calendar fields of `when` as seen at `utcOffset`.
std::tm fieldsAt(std::time_t when, long utcOffset) {
  const std::time_t shifted = when + utcOffset;
  std::tm tm{};
  ::gmtime_r(&shifted, &tm);
  return tm;
}

}  // namespace

long localUtcOffset(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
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

std::string rfc5322Date(std::time_t when) {
  return rfc5322Date(when, localUtcOffset(when));
}

std::string rfc5322Date(std::time_t when, long utcOffset) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = fieldsAt(when, utcOffset);
  char sign = utcOffset < 0 ? '-' : '+';
  long minutes = std::labs(utcOffset) / 60;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday],
                     tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, sign, minutes / 60, minutes % 60);
}

}  // namespace postwick
