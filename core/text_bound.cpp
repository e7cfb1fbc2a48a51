/*
 * Cuts text to a byte bound in two steps: character_cut finds how many bytes of whole characters
 * fit, then bounded_text copies them and adds the note if any were left out.
 */
#include "core/text_bound.h"

#include "core/text/utf8.h"

namespace korvel {

std::size_t character_length(std::string_view text) {
  return static_cast<unsigned char>(text[0]) < 0x80 ? 1 : first_utf8_sequence(text).length;
}

std::size_t character_cut(std::string_view text, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = character_length(text.substr(i));
    // For "aé" and a bound of 2, 1 + 2 > 2 stops here with 1 byte kept.
    if (i + length > max_bytes) break;
    i += length;
  }
  return i;
}

std::string cut_note(std::size_t size) {
  return "... (" + std::to_string(size) + " bytes)";
}

std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  const std::size_t kept = character_cut(text, max_bytes);
  if (kept == text.size()) return std::string(text);
  return std::string(text.substr(0, kept)) + cut_note(text.size());
}

}  // namespace korvel
