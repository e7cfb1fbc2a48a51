#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::json {

// Appends a JSON string literal: `"` and `\` escaped, \b \t \n \f \r for their control
// characters, other control characters as \u00XX (lowercase hex), everything else as it is.
void append_string(std::string& out, std::string_view text);

// Appends compact JSON text one token at a time; the caller keeps the structure well formed.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double x);  // non-finite values as null
  void f32(float x);   // written with the shortest text of the 32-bit value
  void string(std::string_view s) { append_string(out_, s); }
  void raw(std::string_view text) { out_ += text; }
  void raw(char c) { out_ += c; }

  std::string& out() { return out_; }

 private:
  std::string& out_;
};

}  // namespace korvel::json
