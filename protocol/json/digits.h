#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace korvel::json::digits {

// "00" to "99", two characters each.
inline constexpr std::array<char, 200> kDecimalPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// "00" to "ff", two lowercase hex digits per byte value.
inline constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = kHex[i >> 4];
    t[2 * i + 1] = kHex[i & 15];
  }
  return t;
}();

// Writes `value` (below 100) as two digits.
inline char* put_two(char* p, unsigned value) {
  std::memcpy(p, &kDecimalPairs[2 * value], 2);
  return p + 2;
}

inline char* put_hex_byte(char* p, std::uint8_t byte) {
  std::memcpy(p, &kHexPairs[2 * byte], 2);
  return p + 2;
}

}  // namespace korvel::json::digits
