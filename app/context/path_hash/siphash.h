#pragma once

// SipHash-1-3 with its 128-bit result: the string hash of the static path maps.

#include <cstdint>
#include <string_view>

namespace korvel::app {

struct Hash128 {
  std::uint64_t w1;  // the word produced first
  std::uint64_t w2;
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// Where a key lands in a static path map: g picks the displacement pair, f1 and f2 place it.
struct PathHashes {
  std::uint32_t g, f1, f2;
};
PathHashes path_hashes(std::uint64_t key, std::string_view path);

// The slot of a key with displacement pair (d1, d2) among `entries` slots.
inline std::uint32_t displaced_slot(const PathHashes& h, std::uint32_t d1, std::uint32_t d2,
                                    std::uint32_t entries) {
  const std::uint32_t mixed = d2 + h.f1 * d1 + h.f2;  // modulo 2^32
  return mixed % entries;
}

}  // namespace korvel::app
