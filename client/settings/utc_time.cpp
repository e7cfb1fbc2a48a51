#include "client/settings/utc_time.h"

#include <cstdio>

namespace korvel::settings {

namespace {

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

CivilTime civil_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  CivilTime time{};
  civil_from_days(days, time.year, time.month, time.day);
  time.hour = static_cast<unsigned>(rest / 3600);
  time.minute = static_cast<unsigned>(rest % 3600 / 60);
  time.second = static_cast<unsigned>(rest % 60);
  return time;
}

std::string year_text(std::int64_t year) {
  char buffer[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  } else {
    std::snprintf(buffer, sizeof buffer, "%+05lld", static_cast<long long>(year));
  }
  return buffer;
}

}  // namespace

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  const std::int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const CivilTime civil = civil_from_seconds(seconds);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s-%02u-%02uT%02u:%02u:%02uZ",
                year_text(civil.year).c_str(), civil.month, civil.day, civil.hour, civil.minute,
                civil.second);
  return buffer;
}

std::optional<std::string> format_utc_minutes(std::int64_t unix_millis) {
  std::int64_t seconds = unix_millis / 1000;
  if (unix_millis % 1000 < 0) seconds -= 1;
  // Far enough outside the calendar's range to avoid overflow in the day arithmetic.
  constexpr std::int64_t kLimitSeconds = std::int64_t{300000} * 366 * 86400;
  if (seconds > kLimitSeconds || seconds < -kLimitSeconds) return std::nullopt;
  const CivilTime civil = civil_from_seconds(seconds);
  if (civil.year < -262143 || civil.year > 262142) return std::nullopt;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s-%02u-%02u %02u:%02u", year_text(civil.year).c_str(),
                civil.month, civil.day, civil.hour, civil.minute);
  return std::string(buffer);
}

}  // namespace korvel::settings
