#pragma once

// What tells a PNG image from other bytes: its signature and a whole header chunk (IHDR, its 13
// bytes and their checksum), whatever a decoder makes of the rest. Both bodies of png_pixels.h
// tell "not a PNG image" from "damaged" by it, so that the words do not follow where a decoder
// happens to find a fault (libpng reads the header first; Wine's imaging component reads the
// whole image as it opens it).

#include <cstdint>
#include <string_view>

namespace korvel::platform {

inline bool has_png_header(std::string_view bytes) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  constexpr std::string_view kHeaderStart("\0\0\0\x0dIHDR", 8);
  if (bytes.size() < 33 || bytes.substr(0, 8) != kSignature || bytes.substr(8, 8) != kHeaderStart) {
    return false;
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes.substr(12, 17)) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  std::uint32_t stored = 0;
  for (const char byte : bytes.substr(29, 4))
    stored = (stored << 8) | static_cast<unsigned char>(byte);
  return crc == stored;
}

}  // namespace korvel::platform
