/*
 * Counts characters without decoding: each byte not of the form 10xxxxxx starts one.
 */
#include "core/text/utf8_columns.h"

#include <cstdint>

namespace korvel {

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) {
    if ((static_cast<std::uint8_t>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<std::uint8_t>(text[pos]) & 0xC0) != 0x80) {
      // The cut falls on the lead byte after the last wanted character: "éa" with count 1 stops at
      // pos 2 and keeps both bytes of é.
      if (seen == count) return text.substr(0, pos);
      ++seen;
    }
  }
  return text;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t length = utf8_length(text);
  // The test keeps the unsigned difference from wrapping.
  if (length < width) out.append(width - length, ' ');
  return out;
}

}  // namespace korvel
