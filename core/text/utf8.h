#pragma once

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF. The one
// decoder and validator of the programs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

struct Utf8Char {
  char32_t value = 0;
  // Bytes taken; 0 when the bytes at the position are not a well-formed character (a stray
  // continuation byte, an invalid lead, an overlong form, a surrogate, a cut-off sequence).
  std::size_t length = 0;
};

// The character that starts at `pos` (< text.size()).
inline Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  std::uint8_t low = 0x80;  // the range of the byte after the lead
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  if (text.size() - pos < length) return {};
  if (byte(1) < low || byte(1) > high) return {};
  value = value << 6 | (byte(1) & 0x3F);
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {};
    value = value << 6 | (byte(k) & 0x3F);
  }
  return {value, length};
}

// The character at `pos` (< text.size()), moving `pos` past it; a malformed byte reads as U+FFFD
// and is skipped alone.
inline char32_t next_utf8_or_replacement(std::string_view text, std::size_t& pos) {
  const Utf8Char c = decode_utf8(text, pos);
  if (c.length == 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += c.length;
  return c.value;
}
// The sequence at the start of a non-empty text: a whole code point (`valid`), or the bytes one
// replacement character stands for, the longest start of a well-formed sequence there and at
// least one byte, as the Unicode standard recommends.
struct Utf8Sequence {
  std::size_t length = 0;
  bool valid = false;
};
Utf8Sequence first_utf8_sequence(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Bytes known to be UTF-8: made only by checking them, so that a text field filled from one holds
// what a JSON text or a text frame can carry.
class Utf8Text {
 public:
  // The bytes as a text when they are UTF-8, none otherwise.
  static std::optional<Utf8Text> checked(std::string bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return Utf8Text(std::move(bytes));
  }
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

 private:
  explicit Utf8Text(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The text with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// How many bytes at the end of `text` begin a character cut off there: bytes that the right
// bytes after them would make a well-formed character (1 to 3). 0 when the text ends with a whole
// character, or with bytes that no continuation makes well-formed.
std::size_t cut_utf8_tail(std::string_view text);

}  // namespace korvel
