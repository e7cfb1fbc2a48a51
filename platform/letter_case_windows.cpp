#include <windows.h>

#include <string>

#include "platform/letter_case.h"

namespace korvel::platform {

namespace {

// One character as UTF-16 (one or two units); none for what is no character.
std::wstring units_of(char32_t c) {
  if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return {};
    return std::wstring(1, static_cast<wchar_t>(c));
  }
  if (c > 0x10FFFF) return {};
  const char32_t v = c - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
}

char32_t character_of(const wchar_t* units, int count) {
  if (count == 1) return static_cast<char32_t>(units[0]);
  return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) +
         (static_cast<char32_t>(units[1]) - 0xDC00);
}

}  // namespace

// The system's own tables (LCMapStringEx with the invariant locale, linguistic case), character
// by character, so that a character whose lower case is longer is kept as the contract says.
std::u32string lower_case(std::u32string_view characters) {
  std::u32string out(characters);
  for (char32_t& c : out) {
    const std::wstring units = units_of(c);
    if (units.empty()) continue;
    wchar_t lower[4] = {};
    const int made = ::LCMapStringEx(LOCALE_NAME_INVARIANT,
                                     LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING, units.data(),
                                     static_cast<int>(units.size()), lower, 4, nullptr, nullptr, 0);
    if (made == static_cast<int>(units.size())) c = character_of(lower, made);
  }
  return out;
}

}  // namespace korvel::platform
