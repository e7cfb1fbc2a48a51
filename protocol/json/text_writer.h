#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvel::json {

// Appends a JSON string literal: `"` and `\` escaped, \b \t \n \f \r for their control
// characters, other control characters as \u00XX (lowercase hex), everything else as it is.
void append_string(std::string& out, std::string_view text);

// Appends compact JSON text one token at a time; the caller keeps the structure well formed.
//
// The writer owns the end of `out` while it lives: it grows the string ahead of the text and
// writes through a cursor, so that each token costs a bounds check and a copy. The string holds
// exactly the text written once the writer is gone.
class TextWriter {
 public:
  explicit TextWriter(std::string& out);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void null() { raw("null"); }
  void boolean(bool b) {
    if (b) {
      raw("true");
    } else {
      raw("false");
    }
  }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double x);  // non-finite values as null
  void f32(float x);   // written with the shortest text of the 32-bit value
  void string(std::string_view s);

  // Text that is JSON already, such as a key with its quotes and colon.
  [[gnu::always_inline]] void raw(std::string_view text) {
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    pos_ = p + text.size();
  }
  void raw(char c) {
    *room(1) = c;
    ++pos_;
  }

  // At least `n` bytes to write at the returned position; `advance_to` takes the end of what
  // was written there.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
    return pos_;
  }
  void advance_to(char* end) { pos_ = end; }

  // Objects and arrays whose every entry starts with a comma: `open` marks where the first
  // entry will begin, `close` turns that comma into the opening bracket (or writes an empty
  // pair) and writes the closing one.
  std::size_t open() const { return static_cast<std::size_t>(pos_ - out_.data()); }
  void close(std::size_t opened, char open_bracket, char close_bracket);

 private:
  void grow(std::size_t n);
  void string_with_escapes(const char* from, const char* end);

  std::string& out_;
  char* pos_;
  char* end_;
};

}  // namespace korvel::json
