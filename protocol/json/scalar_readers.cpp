#include "protocol/json/scalar_readers.h"

#include <cmath>
#include <limits>

namespace korvel::json {

namespace {

// Converting a double beyond float's range is undefined behaviour, so the rounding to nearest is
// done by hand there: up to halfway past the largest float a value rounds down to it, from
// halfway on it becomes infinite, keeping its sign.
float narrow_to_f32(double value) {
  constexpr double kHalfwayPastLargest = 0x1.ffffffp127;
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float sign = std::signbit(value) ? -1.0f : 1.0f;
  const double magnitude = std::fabs(value);
  if (magnitude >= kHalfwayPastLargest) return sign * std::numeric_limits<float>::infinity();
  if (magnitude > kLargest) return sign * kLargest;
  return static_cast<float>(value);
}

}  // namespace

Result<std::uint64_t> read_count(const ScalarView& v) {
  if (v.kind == Kind::F64 && v.whole_beyond_u64) return std::numeric_limits<std::uint64_t>::max();
  return read_integer<std::uint64_t>(v);
}

Result<double> read_f64(const ScalarView& v) {
  switch (v.kind) {
    case Kind::F64:
      return v.f64;
    case Kind::U64:
      return static_cast<double>(v.u64);
    case Kind::I64:
      return static_cast<double>(v.i64);
    default:
      return invalid_type(v, "f64");
  }
}

Result<float> read_f32(const ScalarView& v) {
  switch (v.kind) {
    case Kind::F64:
      return narrow_to_f32(v.f64);
    case Kind::U64:
      return static_cast<float>(v.u64);
    case Kind::I64:
      return static_cast<float>(v.i64);
    default:
      return invalid_type(v, "f32");
  }
}

Result<bool> read_bool(const ScalarView& v) {
  if (v.kind == Kind::Bool) return v.boolean;
  return invalid_type(v, "a boolean");
}

Result<std::string_view> read_str(const ScalarView& v) {
  if (v.kind == Kind::String) return v.str;
  return invalid_type(v, "a string");
}

Result<Uuid> read_uuid(const ScalarView& v) {
  if (v.kind == Kind::String) return parse_uuid(v.str);
  return invalid_type(v, "a formatted UUID string");
}

Result<Timestamp> read_timestamp(const ScalarView& v) {
  if (v.kind == Kind::String) return parse_timestamp(v.str);
  return invalid_type(v, "an RFC 3339 formatted date and time string");
}

Result<std::vector<std::uint8_t>> read_base64(const ScalarView& v) {
  if (v.kind == Kind::String) return base64_decode(v.str);
  return invalid_type(v, "a string");
}

}  // namespace korvel::json
