#include "client/mcp/families/time/local_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/local_time.h"
#include "protocol/json/calendar.h"

namespace korvel::mcp {

namespace {

// Far beyond any real entry; past what the system's calendar holds, times have no local form.
constexpr std::int64_t kLastYear = 999'999;
constexpr std::int64_t kFirstYear = -kLastYear;
constexpr std::int64_t kDay = 86'400;

bool is_leap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// The seconds the fields would be if they were UTC.
std::int64_t as_if_utc(const CivilTime& time) {
  return json::days_from_civil(time.year, time.month, time.day) * kDay + time.hour * 3600 +
         time.minute * 60 + time.second;
}

}  // namespace

bool is_valid_civil_time(const CivilTime& time) {
  return time.year >= kFirstYear && time.year <= kLastYear && time.month >= 1 && time.month <= 12 &&
         time.day >= 1 && time.day <= days_in_month(time.year, time.month) && time.hour < 24 &&
         time.minute < 60 && time.second < 60;
}

std::optional<CivilTime> next_civil_day(const CivilTime& time) {
  CivilTime next = time;
  if (next.day < days_in_month(next.year, next.month)) {
    ++next.day;
  } else if (next.month < 12) {
    ++next.month;
    next.day = 1;
  } else {
    if (next.year >= kLastYear) return std::nullopt;
    ++next.year;
    next.month = 1;
    next.day = 1;
  }
  return next;
}

std::string civil_time_text(const CivilTime& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.year, time.month, time.day,
                     time.hour, time.minute, time.second);
}

std::optional<std::int64_t> earliest_local_instant(const CivilTime& local) {
  if (!is_valid_civil_time(local)) return std::nullopt;
  const std::int64_t naive = as_if_utc(local);
  // Every offset in force within a day of the wall-clock time is one the zone may have had at
  // that time; each candidate instant is kept only when the clock really shows `local` then.
  std::vector<std::int64_t> offsets;
  for (const std::int64_t probe : {naive - kDay, naive, naive + kDay}) {
    const auto shown = platform::local_time_at(probe);
    if (!shown) continue;
    if (std::find(offsets.begin(), offsets.end(), shown->utc_offset_seconds) == offsets.end()) {
      offsets.push_back(shown->utc_offset_seconds);
    }
  }
  std::optional<std::int64_t> earliest;
  for (const std::int64_t offset : offsets) {
    const std::int64_t candidate = naive - offset;
    const auto shown = platform::local_time_at(candidate);
    if (!shown || !(shown->civil == local)) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  return earliest;
}

std::optional<CivilTime> local_civil_time(std::int64_t seconds) {
  const auto shown = platform::local_time_at(seconds);
  if (!shown) return std::nullopt;
  return shown->civil;
}

}  // namespace korvel::mcp
