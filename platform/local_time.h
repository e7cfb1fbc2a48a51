#pragma once

// What this machine's clock shows at an instant: the calendar fields and the offset from UTC of
// the zone the system names (the TZ variable, else the system's zone), with that zone's
// daylight-saving rules as the system's time-zone data gives them. The zone is read again at
// each call, so that a zone changed while the program runs is the one the next time shows.

#include <cstdint>
#include <optional>

#include "core/civil_time.h"

namespace korvel::platform {

struct LocalTime {
  CivilTime civil;
  std::int64_t utc_offset_seconds = 0;  // east of Greenwich positive: Berlin in winter is 3600
};

// The local time at `unix_seconds`; none when the system cannot place the instant (a year past
// what its calendar holds).
std::optional<LocalTime> local_time_at(std::int64_t unix_seconds);

}  // namespace korvel::platform
