#include "identity/ed25519_sign.h"

#include <nettle/eddsa.h>

namespace korvel {

Ed25519Public ed25519_public_of(const Ed25519Seed& seed) {
  Ed25519Public key{};
  ed25519_sha512_public_key(key.data(), seed.data());
  return key;
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
  const Ed25519Public key = ed25519_public_of(seed);
  Ed25519Signature signature{};
  ed25519_sha512_sign(key.data(), seed.data(), message.size(), message.data(), signature.data());
  return signature;
}

bool ed25519_verify(const Ed25519Public& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  return ed25519_sha512_verify(key.data(), message.size(), message.data(), signature.data()) == 1;
}

}  // namespace korvel
