/*
 * Forwards the curve-point check to the crypto primitives, adding no checks itself.
 */
#include "identity/ed25519_point.h"

#include "core/cryptography/crypto_primitives.h"

namespace korvel {

bool is_ed25519_public_key(std::span<const std::uint8_t, 32> encoded) {
  return crypto::ed25519_names_curve_point(encoded);
}

}  // namespace korvel
