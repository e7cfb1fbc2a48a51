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

// UTF-16 units as UTF-8: a pair of surrogates as the one code point it stands for; a surrogate
// that pairs with none as its own three bytes, which no UTF-8 check passes, so that such a name
// is refused as not UTF-8 rather than taken for another.
std::string utf8_of_utf16(std::u16string_view units);

}  // namespace korvel::files
