#pragma once

// UTF-8 helpers for settings texts: the files must be valid UTF-8, and the columns of listings are
// counted in characters, not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::settings::detail {

// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` characters of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The text padded with spaces on the right to `width` characters; longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

// The text without Unicode White_Space at either end (the characters a user can type around an
// address without meaning them).
std::string_view trim_white_space(std::string_view text);

}  // namespace korvel::settings::detail
