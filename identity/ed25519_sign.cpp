/*
 * Ed25519 signing, verifying and public-key derivation for the korvel namespace, each handed
 * straight to the crypto primitives; no state is kept, so the seed must be passed to every signing
 * call.
 */
#include "identity/ed25519_sign.h"

#include "core/cryptography/crypto_primitives.h"

namespace korvel {

Ed25519Public ed25519_public_of(const Ed25519Seed& seed) {
  return crypto::ed25519_public_key_of(seed);
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
  return crypto::ed25519_signature_of(seed, message);
}

bool ed25519_verify(const Ed25519Public& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  return crypto::ed25519_signature_holds(key, message, signature);
}

}  // namespace korvel
