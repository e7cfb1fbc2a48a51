#include "core/files/path_text.h"

#include <cstdint>
#include <type_traits>

namespace korvel::files {

namespace {

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
    if (is_high_surrogate(unit) && i + 1 < units.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1]));
      if (is_low_surrogate(next)) {
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_code_point(out, unit);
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

}  // namespace

std::string utf8_of_utf16(std::u16string_view units) {
  return utf8_of_units(units);
}

std::string path_utf8(const std::filesystem::path& path) {
  return utf8_of_native(path.native());
}

}  // namespace korvel::files
