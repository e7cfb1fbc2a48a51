/*
 * Converts file names between UTF-8 text and the path type's own characters, the branch chosen at
 * compile time by that type: char passes through untouched, 16-bit units go through the two
 * conversion loops. Both loops give an unpaired surrogate the same three-byte form, so a name of
 * ill-formed UTF-16 comes back unit for unit after a trip through text.
 */
#include "core/files/path_text.h"

#include <cstdint>
#include <type_traits>

#include "core/text/utf8.h"
#include "core/text/utf8_encode.h"

namespace korvel::files {

namespace {

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Units of 16 bits each, whichever type holds them (char16_t, or wchar_t on Windows).
template <typename Unit>
std::string utf8_of_units(std::basic_string_view<Unit> units) {
  static_assert(sizeof(Unit) == 2, "a system that names files by neither bytes nor UTF-16 units");
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Narrowed to 16 bits first, so the value stays within 0..FFFF whatever the signedness of
    // Unit.
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
    if (is_high_surrogate(unit) && i + 1 < units.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1]));
      if (is_low_surrogate(next)) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate followed by anything but a low one lands here alone; the unit after it gets
    // its own turn.
    append_utf8(out, unit);
  }
  return out;
}

// The system's own form of a name: bytes as they are, UTF-16 units as UTF-8.
template <typename Unit>
std::string utf8_of_native(const std::basic_string<Unit>& native) {
  if constexpr (std::is_same_v<Unit, char>) {
    return native;
  } else {
    return utf8_of_units(std::basic_string_view<Unit>(native));
  }
}

// A surrogate written as its own three bytes (ED A0..BF 80..BF), which no UTF-8 check passes.
bool is_surrogate_bytes(std::string_view text, std::size_t pos) {
  // Needs pos <= text.size(), or the subtraction wraps.
  if (text.size() - pos < 3) return false;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
  // ED followed by 80..9F is an ordinary character (U+D000..U+D7FF), hence the lower bound A0.
  return byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF && (byte(2) & 0xC0) == 0x80;
}

template <typename Unit>
std::basic_string<Unit> units_of_utf8(std::string_view text) {
  static_assert(sizeof(Unit) == 2, "a system that names files by neither bytes nor UTF-16 units");
  std::basic_string<Unit> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Tested before the decoder, which would turn these bytes into U+FFFD and lose the unit.
    if (is_surrogate_bytes(text, pos)) {
      const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
      // ED A0 BD gives D000 | 0x800 | 0x3D = D83D.
      out += static_cast<Unit>(0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
      pos += 3;
      continue;
    }
    // The loop has no step of its own: this call moves pos past what it read.
    const char32_t c = next_utf8_or_replacement(text, pos);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00.
      out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(c);
    }
  }
  return out;
}

// UTF-8 text in the system's own form of a name.
template <typename Unit>
std::basic_string<Unit> native_of_utf8(std::string_view text) {
  if constexpr (std::is_same_v<Unit, char>) {
    return std::string(text);
  } else {
    return units_of_utf8<Unit>(text);
  }
}

}  // namespace

std::string utf8_of_utf16(std::u16string_view units) {
  return utf8_of_units(units);
}

std::u16string utf16_of_utf8(std::string_view text) {
  return units_of_utf8<char16_t>(text);
}

std::string path_utf8(const std::filesystem::path& path) {
  return utf8_of_native(path.native());
}

std::filesystem::path path_of_utf8(std::string_view text) {
  return std::filesystem::path(native_of_utf8<std::filesystem::path::value_type>(text));
}

}  // namespace korvel::files
