#pragma once

#include <cstdint>
#include <string_view>

namespace korvel::json {

// The kinds a JSON value takes once read. Integers are classified by how they are written:
// without sign, fraction or exponent an unsigned integer; negative without fraction or exponent a
// signed one; anything else (and every integer outside the 64-bit ranges, and -0) a float. A
// float written as an unsigned integer (too large for 64 bits) says so, for the readers of counts.
enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

// A scalar seen by a typed reader, whichever in-memory form it came from. For arrays and objects
// only the kind is meaningful.
struct ScalarView {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  bool whole_beyond_u64 = false;
  std::string_view str;

  static ScalarView null() { return {}; }
  static ScalarView of_bool(bool b) {
    ScalarView v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
  }
  static ScalarView of_u64(std::uint64_t n) {
    ScalarView v;
    v.kind = Kind::U64;
    v.u64 = n;
    return v;
  }
  static ScalarView of_i64(std::int64_t n) {
    ScalarView v;
    v.kind = Kind::I64;
    v.i64 = n;
    return v;
  }
  static ScalarView of_f64(double x) {
    ScalarView v;
    v.kind = Kind::F64;
    v.f64 = x;
    return v;
  }
  static ScalarView of_whole_beyond_u64(double x) {
    ScalarView v = of_f64(x);
    v.whole_beyond_u64 = true;
    return v;
  }
  static ScalarView of_string(std::string_view s) {
    ScalarView v;
    v.kind = Kind::String;
    v.str = s;
    return v;
  }
  static ScalarView of_kind(Kind k) {
    ScalarView v;
    v.kind = k;
    return v;
  }
};

}  // namespace korvel::json
