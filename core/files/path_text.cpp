#include "core/files/path_text.h"

#include <cstdint>
#include <type_traits>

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
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
    if (is_high_surrogate(unit) && i + 1 < units.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1]));
      if (is_low_surrogate(next)) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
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

}  // namespace

std::string utf8_of_utf16(std::u16string_view units) {
  return utf8_of_units(units);
}

std::string path_utf8(const std::filesystem::path& path) {
  return utf8_of_native(path.native());
}

}  // namespace korvel::files
