#pragma once

// The columns of listings, counted in characters of valid UTF-8 text, not in bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` characters of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The text padded with spaces on the right to `width` characters; longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

}  // namespace korvel
