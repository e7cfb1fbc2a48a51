#include "core/text/utf8.h"

#include <algorithm>
#include <cstring>

namespace korvel {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Terminal output, JSON and settings are mostly ASCII: take eight bytes at a time while we can.
    if (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t length = decode_utf8(text, i).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

Utf8Sequence first_utf8_sequence(std::string_view text) {
  if (const std::size_t length = decode_utf8(text, 0).length; length != 0) return {length, true};
  // Ill-formed: find the longest start that a well-formed sequence could continue. Bytes after
  // the second are only ever continuation bytes, so filling the rest with 0x80 asks exactly that.
  for (std::size_t k = std::min<std::size_t>(text.size(), 3); k >= 2; --k) {
    std::string filled(text.substr(0, k));
    filled.append(4 - k, '\x80');
    if (decode_utf8(filled, 0).length > k) return {k, false};
  }
  return {1, false};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence sequence = first_utf8_sequence(bytes.substr(i));
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace korvel
