#pragma once

// The calendar arithmetic and the clock reading that timestamps are made of.

#include <cstdint>

#include "protocol/json/timestamp.h"

namespace korvel::json {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The current instant of the system clock.
Timestamp timestamp_now();

}  // namespace korvel::json
