/*
 * Turns UTF-8 arriving in arbitrary pieces into UTF-16: take holds back an unfinished last
 * character in carried_, and finish, called after the last piece, converts what remains.
 */
#include "core/files/console_units.h"

#include "core/text/utf8.h"

namespace korvel::files {

namespace {

void append_units(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  // U+1F600 becomes 0xF600 here: its upper bits, 0x3D, give 0xD83D and its low ten, 0x200, give
  // 0xDE00.
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

std::u16string units_of(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = first_utf8_sequence(text);
    append_units(out, sequence.valid ? decode_utf8(text, 0).value : char32_t{0xFFFD});
    text.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace

std::u16string ConsoleUnits::take(std::string_view bytes) {
  std::string text = std::move(carried_);
  carried_.clear();
  text.append(bytes);
  const std::size_t cut = cut_utf8_tail(text);
  // The tail is saved before the resize below drops it from text.
  carried_.assign(text, text.size() - cut, cut);
  text.resize(text.size() - cut);
  return units_of(text);
}

std::u16string ConsoleUnits::finish() {
  std::u16string out = units_of(carried_);
  carried_.clear();
  return out;
}

}  // namespace korvel::files
