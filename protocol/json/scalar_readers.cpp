#include "protocol/json/scalar_readers.h"

namespace korvel::json {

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
      return static_cast<float>(v.f64);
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
