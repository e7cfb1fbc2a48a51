/*
 * Hashes one whole buffer by driving Sha256Hash through a single update.
 */
#include "core/cryptography/crypto_primitives.h"

namespace korvel::crypto {

Digest256 sha256_of(std::span<const std::uint8_t> data) {
  Sha256Hash hash;
  hash.update(data);
  return hash.finish();
}

}  // namespace korvel::crypto
