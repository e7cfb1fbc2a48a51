#include "core/decimal_text.h"

#include <algorithm>
#include <limits>

namespace korvel {

std::optional<std::uint64_t> parse_plus_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

Result<std::uint64_t, DurationFault> read_duration(std::string_view text,
                                                   std::span<const DurationUnit> units,
                                                   std::uint64_t max_seconds) {
  if (text.empty()) return DurationFault::unreadable;
  const auto unit = std::find_if(units.begin(), units.end(),
                                 [&](const DurationUnit& u) { return u.letter == text.back(); });
  if (unit == units.end()) return DurationFault::unreadable;
  std::string_view digits = text.substr(0, text.size() - 1);
  // A negative number is below 1, however long.
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return DurationFault::unreadable;
  std::uint64_t number = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return DurationFault::unreadable;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    number = number * 10 + digit;
  }
  if (negative || (!overflow && number < 1)) return DurationFault::unreadable;
  if (overflow || number > max_seconds / unit->seconds) return DurationFault::too_long;
  return number * unit->seconds;
}

}  // namespace korvel
