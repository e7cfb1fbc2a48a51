#pragma once

// Text from outside cut to a bound: at most so many of its first bytes, never inside a character,
// and a note of how long it was.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// How many bytes the first character of a non-empty `text` takes (a byte sequence that is not
// UTF-8 counts as the one character that would replace it).
std::size_t character_length(std::string_view text);

// How many of the first `max_bytes` bytes of `text` can be kept without cutting a character (a
// byte sequence that is not UTF-8 counts as the one character that would replace it).
std::size_t character_cut(std::string_view text, std::size_t max_bytes);

// "... ({size} bytes)": what follows the kept part of a text that was cut.
std::string cut_note(std::size_t size);

// The text whole when it has at most `max_bytes` bytes; otherwise its first bytes up to that,
// cut at a character, followed by the cut note.
std::string bounded_text(std::string_view text, std::size_t max_bytes);

// Appends the escaped form of as many first characters of `text` as fit in `max_bytes` of what
// is appended: `escape(out, rest)` appends the escaped form of the character that starts `rest`
// and answers how many bytes of it that character took. Answers how many bytes of `text` were
// taken.
template <class Escape>
std::size_t append_escaped_within(std::string& out, std::string_view text, std::size_t max_bytes,
                                  Escape escape) {
  const std::size_t start = out.size();
  std::size_t taken = 0;
  while (taken < text.size()) {
    const std::size_t before = out.size();
    const std::size_t length = escape(out, text.substr(taken));
    if (out.size() - start > max_bytes) {
      out.resize(before);
      break;
    }
    taken += length;
  }
  return taken;
}

}  // namespace korvel
