#pragma once

// Dates and times of day of the proleptic Gregorian calendar, and the UTC one of an instant,
// reckoned here rather than by the C library, whose calendar fields and time-zone state differ
// between systems.

#include <cstdint>
#include <string>

namespace korvel {

// A calendar date and time of day, without a zone.
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;

  bool operator==(const CivilTime&) const = default;
};

// The UTC date and time of day of seconds since the Unix epoch; every count has one.
CivilTime utc_civil_time(std::int64_t unix_seconds);

// "Y-MM-DD HH:MM", the year as a plain number: no padding, a "-" before the years before 0
// (999-01-01, -1-12-31), the form people have been shown these times in.
std::string civil_minutes_text(const CivilTime& time);

}  // namespace korvel
