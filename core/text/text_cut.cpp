/*
 * Cuts text to a byte bound by giving append_cut a copier that takes one character per call.
 */
#include "core/text/text_cut.h"

#include "core/text/utf8.h"

namespace korvel {

std::size_t character_length(std::string_view text) {
  return static_cast<unsigned char>(text[0]) < 0x80 ? 1 : first_utf8_sequence(text).length;
}

std::string cut_note(std::size_t size) {
  return "... (" + std::to_string(size) + " bytes)";
}

std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  std::string out;
  // Nothing is escaped, so bytes appended equal bytes taken; the note comes on top of max_bytes.
  append_cut(out, text, max_bytes, [](std::string& to, std::string_view rest) {
    const std::size_t length = character_length(rest);
    to.append(rest.substr(0, length));
    return length;
  });
  return out;
}

}  // namespace korvel
