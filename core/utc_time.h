#pragma once

// UTC calendar texts without the C library's time-zone state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// RFC 3339 with whole seconds and "Z", e.g. 2026-03-01T08:15:30Z.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// "%Y-%m-%d %H:%M" of milliseconds since the Unix epoch; none outside the years -262143 to
// 262142 (years after 9999 carry a "+", years before 0 a "-").
std::optional<std::string> format_utc_minutes(std::int64_t unix_millis);

}  // namespace korvel
