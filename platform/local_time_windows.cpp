#include <windows.h>

#include <cstdint>

#include "platform/local_time.h"

namespace korvel::platform {

namespace {

// The Unix epoch in the system's FILETIME (100 ns since 1601).
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::int64_t seconds_of(const SYSTEMTIME& t) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&t, &file)) return 0;
  const std::int64_t ticks =
      (static_cast<std::int64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return (ticks - kEpochTicks) / kTicksPerSecond;
}

}  // namespace

// The zone is the system's own, read at each call, with its rules for the instant's year; the TZ
// variable of the C runtime is not Windows' zone and is not read.
std::optional<LocalTime> local_time_at(std::int64_t unix_seconds) {
  // FILETIME reaches the year 30827; the system's calendar holds years 1601 on.
  constexpr std::int64_t kLatest = 910692730085LL;
  if (unix_seconds < -kEpochTicks / kTicksPerSecond || unix_seconds > kLatest) return std::nullopt;
  const std::int64_t ticks = unix_seconds * kTicksPerSecond + kEpochTicks;
  FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&file, &utc)) return std::nullopt;
  // The zone's rules of the instant's year (the rules of the current one are not those of
  // another year's instant where the zone changed them); the current rules when the system has
  // none for that year.
  TIME_ZONE_INFORMATION zone{};
  const bool of_year = ::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) != 0;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(of_year ? &zone : nullptr, &utc, &local)) {
    return std::nullopt;
  }
  return LocalTime{CivilTime{std::int64_t{local.wYear}, local.wMonth, local.wDay, local.wHour,
                             local.wMinute, local.wSecond},
                   seconds_of(local) - seconds_of(utc)};
}

}  // namespace korvel::platform
