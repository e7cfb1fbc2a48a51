#pragma once

// Whether 32 bytes are the compressed encoding of a point on the Ed25519 curve: a y coordinate
// (taken modulo the field prime) for which some x exists. Keys that name a peer are checked with
// it before they are dialled or compared.

#include <cstdint>
#include <span>

namespace korvel {

bool is_ed25519_public_key(std::span<const std::uint8_t, 32> encoded);

}  // namespace korvel
