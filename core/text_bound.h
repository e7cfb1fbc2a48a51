#pragma once

// Text from outside cut to a bound: at most so many of its first bytes, never inside a character,
// and a note of how long it was.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// How many of the first `max_bytes` bytes of `text` can be kept without cutting a character (a
// byte sequence that is not UTF-8 counts as the one character that would replace it).
std::size_t character_cut(std::string_view text, std::size_t max_bytes);

// "... ({size} bytes)": what follows the kept part of a text that was cut.
std::string cut_note(std::size_t size);

// The text whole when it has at most `max_bytes` bytes; otherwise its first bytes up to that,
// cut at a character, followed by the cut note.
std::string bounded_text(std::string_view text, std::size_t max_bytes);

}  // namespace korvel
