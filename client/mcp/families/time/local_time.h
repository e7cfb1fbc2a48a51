#pragma once

// Wall-clock times of this machine's time zone, with the zone's daylight-saving rules as the
// system's time-zone data gives them (the TZ variable, else the system's zone).

#include <cstdint>
#include <optional>
#include <string>

#include "core/civil_time.h"

namespace korvel::mcp {

using korvel::CivilTime;

// Whether the fields name a real day of the proleptic Gregorian calendar and a time of day.
bool is_valid_civil_time(const CivilTime& time);

// The same time of day on the following day; none past the last year this reader places.
std::optional<CivilTime> next_civil_day(const CivilTime& time);

// "YYYY-MM-DD HH:MM:SS".
std::string civil_time_text(const CivilTime& time);

// The earliest instant (seconds since the Unix epoch) at which this machine's clock shows
// `local`: when clocks are turned back the earlier of the two, none when the zone skips that
// time or the system cannot place it.
std::optional<std::int64_t> earliest_local_instant(const CivilTime& local);

// What this machine's clock shows at an instant; none when the system cannot say.
std::optional<CivilTime> local_civil_time(std::int64_t seconds);

}  // namespace korvel::mcp
