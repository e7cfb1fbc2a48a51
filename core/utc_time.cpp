/*
 * Turns points in time into UTC calendar text by rounding them down to whole seconds and
 * formatting the fields that utc_civil_time gives.
 */
#include "core/utc_time.h"

#include <cstdio>

#include "core/civil_time.h"

namespace korvel {

namespace {

std::string year_text(std::int64_t year) {
  char buffer[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  } else {
    // The sign takes one of the five places, so year -5 becomes -0005 and year 10000 becomes
    // +10000.
    std::snprintf(buffer, sizeof buffer, "%+05lld", static_cast<long long>(year));
  }
  return buffer;
}

}  // namespace

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  const std::int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const CivilTime civil = utc_civil_time(seconds);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s-%02u-%02uT%02u:%02u:%02uZ",
                year_text(civil.year).c_str(), civil.month, civil.day, civil.hour, civil.minute,
                civil.second);
  return buffer;
}

std::optional<std::string> format_utc_minutes(std::int64_t unix_millis) {
  std::int64_t seconds = unix_millis / 1000;
  // Division truncates toward zero, which is a second late for a time before the epoch: -1 ms
  // gives 0 and is corrected to -1, so it prints as 1969-12-31 23:59.
  if (unix_millis % 1000 < 0) seconds -= 1;
  // Far enough outside the calendar's range to avoid overflow in the day arithmetic.
  constexpr std::int64_t kLimitSeconds = std::int64_t{300000} * 366 * 86400;
  if (seconds > kLimitSeconds || seconds < -kLimitSeconds) return std::nullopt;
  const CivilTime civil = utc_civil_time(seconds);
  // The limit in seconds is wider than the supported years, so the exact range is checked on the
  // computed year.
  if (civil.year < -262143 || civil.year > 262142) return std::nullopt;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s-%02u-%02u %02u:%02u", year_text(civil.year).c_str(),
                civil.month, civil.day, civil.hour, civil.minute);
  return std::string(buffer);
}

}  // namespace korvel
