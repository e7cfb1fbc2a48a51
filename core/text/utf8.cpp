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
  // Most text is whole already: checked in bulk, it is copied in one go.
  if (is_valid_utf8(bytes)) return std::string(bytes);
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

std::size_t cut_utf8_tail(std::string_view text) {
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  for (std::size_t taken = 1; taken <= 3 && taken <= text.size(); ++taken) {
    const std::size_t lead_at = text.size() - taken;
    const std::uint8_t lead = byte(lead_at);
    if (lead >= 0x80 && lead <= 0xBF) continue;  // a continuation: the lead is further back
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the range of the byte after the lead, as decode_utf8 has it
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    if (length <= taken) return 0;
    if (taken >= 2 && (byte(lead_at + 1) < low || byte(lead_at + 1) > high)) return 0;
    return taken;
  }
  return 0;
}

}  // namespace korvel
