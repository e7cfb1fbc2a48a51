#pragma once

// A sink for TextCursor::parse_value that keeps nothing: the parts of a value nobody reads go
// through the parser only to be checked as it checks them.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::json::detail {

struct SkippedValue {
  std::string* scratch_text;  // where escaped strings are unescaped on the way
  std::string& scratch() { return *scratch_text; }
  void on_string(std::string_view, bool) {}
  void on_key(std::string_view, bool) {}
  void on_null() {}
  void on_bool(bool) {}
  void on_u64(std::uint64_t) {}
  void on_i64(std::int64_t) {}
  void on_f64(double) {}
  void begin_object() {}
  void end_object(std::uint32_t) {}
  void begin_array() {}
  void end_array(std::uint32_t) {}
};

}  // namespace korvel::json::detail
