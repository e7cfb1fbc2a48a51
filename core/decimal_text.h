#pragma once

// Whole numbers as people type them in durations, intervals and expiries.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

// Decimal digits with an optional leading "+", within 64 bits; none for anything else (an empty
// text, a sign alone, "-", blanks, an overflow).
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text);

}  // namespace korvel
