#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "core/result/result.h"
#include "core/text/base64.h"
#include "protocol/json/read_texts.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value_kind.h"

namespace korvel::json {

// What readers of each integer width say they expected.
template <class Int>
constexpr std::string_view integer_expecting() {
  if constexpr (std::is_same_v<Int, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<Int, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<Int, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<Int, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<Int, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<Int, std::int32_t>)
    return "i32";
  else
    return "i64";
}

// An integer of the reader's width: any integer kind within range; a float is a type error,
// an integer outside the range a value error.
template <class Int>
Result<Int> read_integer(const ScalarView& v,
                         std::string_view expecting = integer_expecting<Int>()) {
  using Limits = std::numeric_limits<Int>;
  if (v.kind == Kind::U64) {
    if (v.u64 <= static_cast<std::uint64_t>(Limits::max())) return static_cast<Int>(v.u64);
    return invalid_value(v, expecting);
  }
  if (v.kind == Kind::I64) {
    if constexpr (std::is_signed_v<Int>) {
      if (v.i64 >= static_cast<std::int64_t>(Limits::min())) return static_cast<Int>(v.i64);
    }
    return invalid_value(v, expecting);
  }
  return invalid_type(v, expecting);
}

// A count: an unsigned integer of any size, one too large for 64 bits read as the largest (so
// that it stands above every maximum); anything else fails as read_integer fails.
Result<std::uint64_t> read_count(const ScalarView& v);

// The pointer-sized unsigned integer.
inline Result<std::uint64_t> read_usize(const ScalarView& v) {
  return read_integer<std::uint64_t>(v, "usize");
}

Result<double> read_f64(const ScalarView& v);
Result<float> read_f32(const ScalarView& v);
Result<bool> read_bool(const ScalarView& v);
// The text stays a view into whatever holds the value.
Result<std::string_view> read_str(const ScalarView& v);
Result<Uuid> read_uuid(const ScalarView& v);
Result<Timestamp> read_timestamp(const ScalarView& v);
// Bytes carried as standard base64 text.
Result<std::vector<std::uint8_t>> read_base64(const ScalarView& v);

// The forms nodes write, read without the general parsers: a UUID as 36 hyphenated hex
// digits, a time as "YYYY-MM-DDTHH:MM:SS[.fraction]Z". False for any other text, which the
// general reader then decides; true only where it would read the same value. Defined beside
// the general parsers (uuid.cpp, timestamp.cpp), which try them first.
bool read_canonical_uuid(std::string_view text, Uuid& out);
bool read_canonical_timestamp(std::string_view text, Timestamp& out);
// The same forms as JSON strings, read where the text stands: `p` is at the opening quote,
// with `available` bytes of text from there. Gives how many bytes the string takes, quotes
// included, or 0 where it is not in that form (with escapes, say), for the general reader.
std::size_t read_quoted_canonical_uuid(const char* p, std::size_t available, Uuid& out);
std::size_t read_quoted_canonical_timestamp(const char* p, std::size_t available, Timestamp& out);

// Each form as a type, which a source reads the way its values are held (take_form).
struct CanonicalUuid {
  using Value = Uuid;
  static bool read(std::string_view text, Uuid& out) { return read_canonical_uuid(text, out); }
  static std::size_t read_quoted(const char* p, std::size_t available, Uuid& out) {
    return read_quoted_canonical_uuid(p, available, out);
  }
};
struct CanonicalTimestamp {
  using Value = Timestamp;
  static bool read(std::string_view text, Timestamp& out) {
    return read_canonical_timestamp(text, out);
  }
  static std::size_t read_quoted(const char* p, std::size_t available, Timestamp& out) {
    return read_quoted_canonical_timestamp(p, available, out);
  }
};

}  // namespace korvel::json
