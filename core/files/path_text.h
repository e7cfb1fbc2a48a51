#pragma once

// A path as the text the programs carry it in: answers, messages and log lines are UTF-8, while
// the system names a file by bytes (Linux) or by UTF-16 units (Windows).

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::files {

// The path's name as UTF-8 bytes. Where the system names files by bytes, the bytes as they are,
// which need not be UTF-8 (check_utf8_name of utf8_name.h tells). Where it names them by UTF-16
// units, see utf8_of_utf16.
std::string path_utf8(const std::filesystem::path& path);

// UTF-8 text as the path it names, the inverse of path_utf8. Where the system names files by
// bytes, the bytes as they are. Where it names them by UTF-16 units, the text decoded: a
// surrogate written as its own three bytes (as utf8_of_utf16 writes one that pairs with none) as
// that unit, and any other byte that starts no character as U+FFFD. Never a code page.
std::filesystem::path path_of_utf8(std::string_view text);

// UTF-16 units as UTF-8: a pair of surrogates as the one code point it stands for; a surrogate
// that pairs with none as its own three bytes, which no UTF-8 check passes, so that such a name
// is refused as not UTF-8 rather than taken for another.
std::string utf8_of_utf16(std::u16string_view units);

// UTF-8 text as UTF-16 units, the inverse of utf8_of_utf16: what path_of_utf8 makes of the text
// where the system names files by UTF-16 units.
std::u16string utf16_of_utf8(std::string_view text);

}  // namespace korvel::files
