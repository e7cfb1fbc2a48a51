#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::json {

// An instant in UTC.
struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, UTC
  std::uint32_t nanos = 0;   // 0..1'999'999'999; >= 1e9 marks a leap second

  auto operator<=>(const Timestamp&) const = default;
};

// The parser's failure texts; each is the whole error message. The last two are part of the
// shared vocabulary of date readers, although this grammar never needs them.
namespace timestamp_error {
inline constexpr std::string_view kOutOfRange = "input is out of range";
inline constexpr std::string_view kInvalid = "input contains invalid characters";
inline constexpr std::string_view kTooShort = "premature end of input";
inline constexpr std::string_view kTooLong = "trailing input";
inline constexpr std::string_view kImpossible = "no possible date and time matching input";
inline constexpr std::string_view kNotEnough = "input is not enough for unique date and time";
}  // namespace timestamp_error

// Reads an RFC 3339 date and time, leniently: "T", "t" or a space between date and time,
// blanks before the offset and after the value, "UTC" in any case or "Z"/"z" for a zero
// offset, and "+hh:mm", "+hh mm" or "+hhmm" numeric offsets. The result is in UTC.
Result<Timestamp> parse_timestamp(std::string_view text);

// Appends the RFC 3339 form in UTC ("Z"), with the shortest of a 3, 6 or 9 digit fraction
// that is exact, and no fraction at all for a whole second.
void append_timestamp(std::string& out, const Timestamp& timestamp);
// The same form written at `p`; returns its end. The longest: a sign, 20 digits of year, 15 of
// the rest, 9 of fraction, 7 separators and the "Z".
inline constexpr std::size_t kMaxTimestampText = 56;
char* put_timestamp(char* p, const Timestamp& timestamp);
std::string to_string(const Timestamp& timestamp);

}  // namespace korvel::json
