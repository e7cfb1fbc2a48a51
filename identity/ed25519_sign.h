#pragma once

// Ed25519 signatures from a 32-byte secret seed, and their check: for the proofs a tunnel
// endpoint gives that it holds the key of its endpoint id.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvel {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Public = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

Ed25519Public ed25519_public_of(const Ed25519Seed& seed);
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message);
bool ed25519_verify(const Ed25519Public& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);

}  // namespace korvel
