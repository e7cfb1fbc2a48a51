/*
 * Trims by moving two offsets inward and returns a view into the caller's bytes, which must
 * outlive it.
 */
#include "core/text_trim.h"

#include <cstdint>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace korvel {

std::string_view white_space_trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (c.length == 0 || !unicode::is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  // Stopping at begin makes text of white space alone an empty view.
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(text, start);
    // The decoded length must reach end exactly: in bytes 61 20 80 the space decodes to 1 but
    // spans 2, so trimming stops.
    if (c.length != end - start || !unicode::is_white_space(c.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trim_white_space(std::string_view text) {
  return std::string(white_space_trimmed(text));
}

}  // namespace korvel
