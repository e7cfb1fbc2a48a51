#include <time.h>

#include <limits>

#include "platform/local_time.h"

namespace korvel::platform {

std::optional<LocalTime> local_time_at(std::int64_t unix_seconds) {
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  const auto instant = static_cast<time_t>(unix_seconds);
  // localtime_r reads the zone once per process; tzset reads it again.
  ::tzset();
  tm fields{};
  if (::localtime_r(&instant, &fields) == nullptr) return std::nullopt;
  return LocalTime{
      CivilTime{std::int64_t{fields.tm_year} + 1900, static_cast<unsigned>(fields.tm_mon + 1),
                static_cast<unsigned>(fields.tm_mday), static_cast<unsigned>(fields.tm_hour),
                static_cast<unsigned>(fields.tm_min), static_cast<unsigned>(fields.tm_sec)},
      std::int64_t{fields.tm_gmtoff}};
}

}  // namespace korvel::platform
