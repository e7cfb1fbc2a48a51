#pragma once

// Whole numbers as people type them in durations, intervals and expiries.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/result/result.h"

namespace korvel {

// Decimal digits with an optional leading "+", within 64 bits; none for anything else (an empty
// text, a sign alone, "-", blanks, an overflow).
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text);

// A letter a duration may end with, and the seconds it stands for.
struct DurationUnit {
  char letter;
  std::uint64_t seconds;
};
inline constexpr DurationUnit kSecondsUnit{'s', 1};
inline constexpr DurationUnit kMinutesUnit{'m', 60};
inline constexpr DurationUnit kHoursUnit{'h', 3600};
inline constexpr DurationUnit kDaysUnit{'d', 86400};
inline constexpr DurationUnit kWeeksUnit{'w', 604800};

// Why a duration was not read: its text has another form (a number below 1 included), or it
// stands for more seconds than its bound.
enum class DurationFault { unreadable, too_long };

// A whole number of at least 1 (decimal digits after an optional "+" or "-") and then one of
// `units`' letters, in seconds, which may not pass `max_seconds`. The text is read as it is:
// blanks, upper case and words such as "never" are the caller's to handle first.
Result<std::uint64_t, DurationFault> read_duration(std::string_view text,
                                                   std::span<const DurationUnit> units,
                                                   std::uint64_t max_seconds);

}  // namespace korvel
