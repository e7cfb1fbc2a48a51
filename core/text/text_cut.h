#pragma once

// The one cut of a text from outside to a bound: at most so many bytes of what is kept (escaped
// or not), never inside a character, and then a note of how long the whole text was. Every
// bounded text of the programs is made by it.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// How many bytes the first character of a non-empty `text` takes (a byte sequence that is not
// UTF-8 counts as the one character that would replace it).
std::size_t character_length(std::string_view text);

// "... ({size} bytes)": what follows the kept part of a text that was cut.
std::string cut_note(std::size_t size);

// Appends the escaped form of as many first characters of `text` as fit in `max_bytes` of what
// is appended, then `close` (a closing quote, say), then the cut note when not all of `text` was
// taken. `escape(out, rest)` appends the escaped form of the character that starts `rest` and
// answers how many bytes of it that character took.
template <class Escape>
void append_cut(std::string& out, std::string_view text, std::size_t max_bytes, Escape escape,
                std::string_view close = {}) {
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
  out += close;
  if (taken < text.size()) out += cut_note(text.size());
}

// The text whole when it has at most `max_bytes` bytes; otherwise its first bytes up to that,
// cut at a character, followed by the cut note.
std::string bounded_text(std::string_view text, std::size_t max_bytes);

}  // namespace korvel
