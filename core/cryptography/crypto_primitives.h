#pragma once

// The cryptographic primitives the programs compute themselves: SHA-256 (whole or streamed),
// HMAC-SHA-256, PBKDF2-HMAC-SHA-256, AES-256-GCM with a 12-byte nonce and a 16-byte tag, a
// comparison whose time does not depend on where two secrets differ, Ed25519 (RFC 8032's pure
// form: public key of a seed, signature, check) and whether 32 bytes name a point of its curve.
//
// Each body gives the same bytes for the same inputs: the Linux body computes with Nettle,
// Hogweed and GMP, the Windows body with libgcrypt, both linked into the program. A primitive
// that cannot run (the library refuses its own set-up, memory runs out) ends the program rather
// than answer with bytes that are not the primitive's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvel::crypto {

using Digest256 = std::array<std::uint8_t, 32>;
using Ed25519PublicBytes = std::array<std::uint8_t, 32>;
using Ed25519SeedBytes = std::array<std::uint8_t, 32>;
using Ed25519SignatureBytes = std::array<std::uint8_t, 64>;

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// The bytes of a text, for the primitives that take bytes.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 of data given in pieces; finish() answers the digest of everything fed so far and
// starts afresh.
class Sha256Hash {
 public:
  Sha256Hash();
  ~Sha256Hash();
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;

  void update(std::span<const std::uint8_t> piece);
  Digest256 finish();

 private:
  // The body's own state, held in place (Nettle's context, or libgcrypt's handle).
  alignas(std::max_align_t) std::array<unsigned char, 128> state_{};
};

Digest256 sha256_of(std::span<const std::uint8_t> data);
Digest256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
// Fills `out` (its whole length) with PBKDF2 of `secret` and `salt` over HMAC-SHA-256.
void pbkdf2_hmac_sha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out);

// AES-256-GCM. seal writes the cipher text (as long as `plain`) to `cipher` and the tag to
// `tag`; `cipher` is plain.size() bytes. open writes the plain text to `plain` (cipher.size()
// bytes) and answers whether the tag holds; where it does not, `plain` is zeroed.
void aes256_gcm_seal(std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
                     std::span<std::uint8_t> cipher, std::span<std::uint8_t, kGcmTagSize> tag);
bool aes256_gcm_open(std::span<const std::uint8_t, 32> key,
                     std::span<const std::uint8_t, kGcmNonceSize> nonce,
                     std::span<const std::uint8_t> associated, std::span<const std::uint8_t> cipher,
                     std::span<const std::uint8_t, kGcmTagSize> tag, std::span<std::uint8_t> plain);

// Whether two spans of the same length hold the same bytes, in time that depends on their
// length alone; spans of different lengths are unequal.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

Ed25519PublicBytes ed25519_public_key_of(const Ed25519SeedBytes& seed);
Ed25519SignatureBytes ed25519_signature_of(const Ed25519SeedBytes& seed,
                                           std::span<const std::uint8_t> message);
// Whether `signature` is the key's over `message`; a key that names no point is refused.
bool ed25519_signature_holds(const Ed25519PublicBytes& key, std::span<const std::uint8_t> message,
                             const Ed25519SignatureBytes& signature);
// Whether 32 bytes are the compressed encoding of a point of the Ed25519 curve: a y coordinate
// (little-endian, taken modulo the field prime, the top bit being x's sign) for which some x
// exists.
bool ed25519_names_curve_point(std::span<const std::uint8_t, 32> encoded);

}  // namespace korvel::crypto
